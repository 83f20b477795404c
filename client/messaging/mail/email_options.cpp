/*
 * Translates the e-mail options between a record and one line of the settings file, and holds the
 * copy the rest of the library uses. Reading goes from the file through the tokenizer and the
 * unescaping into fixed-size fields; writing escapes the texts, protects the zip password and
 * stores the line. Both directions rely on the same token order. TasEmailSetOptions replaces the
 * shared copy and then derives the conversion numbers from it, so the two stay in step.
 */
#include "client/messaging/mail/email_options.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "platform/sys/data_protection.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace {

struct OptionsState {
    EmailOptions options {};
    EmailConvertParams convert {};
};

// The state is built on first use, so callers do not depend on the initialization order of other
// static objects.
OptionsState& options_state()
{
    static OptionsState state;
    return state;
}

// Long enough for the whole line: paths of 255 characters in two text tokens and more.
constexpr int options_line_limit = 4096;

// An unset and an empty INIFILE are treated alike: there is no settings file.
std::optional<std::string> settings_file()
{
    auto file = zun_getenv("INIFILE");
    if (!file || file->empty())
        return std::nullopt;
    return file;
}

// The tokens are views into the given line, which must outlive them. Runs of blanks yield no empty
// token, which is why an empty text needs a written form of its own.
std::vector<std::string_view> blank_separated(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r\n\v\f", at);
        if (start == std::string_view::npos)
            break;
        // The last token has no blank after it; the search then gives npos, which the minimum
        // turns into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t\r\n\v\f", start), line.size());
        tokens.push_back(line.substr(start, end - start));
        at = end;
    }
    return tokens;
}

std::string unescaped(std::string_view token)
{
    if (token == "%")
        return {};
    std::string text;
    // One pass from left to right, so decoded characters are not decoded again: %2520 becomes %20
    // and not a blank. A percent sign before anything else is copied as it is.
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token.substr(i, 3) == "%20") {
            text += ' ';
            i += 2;
        } else if (token.substr(i, 3) == "%25") {
            text += '%';
            i += 2;
        } else {
            text += token[i];
        }
    }
    return text;
}

std::string escaped(std::string_view text)
{
    // A text that is just a percent sign becomes %25, so it cannot be confused with this mark for
    // an empty text.
    if (text.empty())
        return "%";
    std::string token;
    for (char c : text) {
        if (c == ' ')
            token += "%20";
        else if (c == '%')
            token += "%25";
        else
            token += c;
    }
    return token;
}

// Clears the field first and copies at most N - 1 characters, so the result is NUL-terminated with
// no old bytes behind it. The 21-byte password field holds 20 characters.
template <std::size_t N> void copy_cut(char (&field)[N], std::string_view text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <std::size_t N> std::string_view field_text(const char (&field)[N])
{
    return std::string_view(field, ::strnlen(field, N));
}

// A number as %d reads one: an optional sign, then digits; what follows them is ignored.
bool read_number(std::string_view token, int32_t& value)
{
    // from_chars accepts a minus but no plus, so the plus is dropped here. In +-5 it stays, and
    // the token is refused.
    if (token.size() > 1 && token.front() == '+' && token[1] != '-')
        token.remove_prefix(1);
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, value);
    // 12abc reads as 12. A number too large for 32 bits is an error and leaves the value
    // unchanged.
    return error == std::errc() && stop != token.data();
}

std::string zip_password_of(std::string_view token)
{
    // Unescaping comes before the test because options_line escapes the protected text when it
    // writes it.
    const std::string text = unescaped(token);
    if (!sys::is_protected_token(text))
        return text;
    return sys::unprotect_for_user(text, email_key_file()).value_or("");
}

void refresh_convert_params()
{
    OptionsState& state = options_state();
    state.convert = {
        state.options.viewing_size, state.options.clarity, 50, state.options.include_annotations};
}

} // namespace

std::string email_key_file()
{
    return join_path(profile_versions_folder(false), "data_protection.key");
}

EmailOptions read_options_line(std::string_view line)
{
    EmailOptions options {};
    const auto tokens = blank_separated(line);
    // The stored order, which is not the order of the record: clarity comes before the viewing
    // size as in the record, but walk_mode is skipped. The default line thus gives clarity 10,
    // viewing size 8 and single_pdf 1. options_line must list the same fields in the same order.
    int32_t* const leading[] = {&options.scanned_page_format, &options.form_page_format,
        &options.combine, &options.use_default_mail_program, &options.clarity,
        &options.viewing_size, &options.page_filter, &options.include_annotations,
        &options.receipt_requested, &options.single_pdf, &options.zip_attachments};
    std::size_t at = 0;
    for (int32_t* field : leading) {
        // The first missing or unreadable number ends the reading: from "2 x 1" only the scanned
        // page format is set.
        if (at >= tokens.size() || !read_number(tokens[at], *field)) {
            *field = 0;
            return options;
        }
        ++at;
    }
    // Hands over one token and moves on. It answers false when none is left, and the chain of &&
    // below then skips the remaining fields, which keep their zeros.
    const auto next = [&](auto&& use) {
        if (at >= tokens.size())
            return false;
        return use(tokens[at++]);
    };
    next([&](std::string_view t) {
        copy_cut(options.zip_password, zip_password_of(t));
        return true;
    }) && next([&](std::string_view t) {
        copy_cut(options.default_pdf_name, unescaped(t));
        return true;
    }) && next([&](std::string_view t) {
        if (!read_number(t, options.use_command_line_mailer)) {
            options.use_command_line_mailer = 0;
            return false;
        }
        return true;
    }) && next([&](std::string_view t) {
        copy_cut(options.mailer_profile, unescaped(t));
        return true;
    }) && next([&](std::string_view t) {
        copy_cut(options.mailer_log_file, unescaped(t));
        return true;
    });
    return options;
}

std::string options_line(const EmailOptions& options)
{
    std::string line;
    for (int32_t value : {options.scanned_page_format, options.form_page_format, options.combine,
             options.use_default_mail_program, options.clarity, options.viewing_size,
             options.page_filter, options.include_annotations, options.receipt_requested,
             options.single_pdf, options.zip_attachments})
        line += std::to_string(value) + " ";
    const std::string_view password = field_text(options.zip_password);
    std::string protected_password;
    // An empty password is not protected but written as the mark for an empty text. When
    // protection fails the same mark is written, so the other options are still stored.
    if (!password.empty()) {
        protected_password = sys::protect_for_user(password, email_key_file());
        if (protected_password.empty())
            zun_logerr("Taswmail: the zip password cannot be protected; it is not stored");
    }
    line += escaped(protected_password) + " ";
    line += escaped(field_text(options.default_pdf_name)) + " ";
    line += std::to_string(options.use_command_line_mailer) + " ";
    line += escaped(field_text(options.mailer_profile)) + " ";
    line += escaped(field_text(options.mailer_log_file));
    return line;
}

int write_email_options(const EmailOptions& options)
{
    const auto file = settings_file();
    if (!file)
        return 0;
    return KelWritePrivateProfileString(
        "Email", "Options", options_line(options).c_str(), file->c_str(), ini_level::search);
}

void TasEmailGetOptions(EmailOptions* options)
{
    if (!options)
        return;
    *options = EmailOptions {};
    // Starting from the default line gives the record its defaults even when there is no settings
    // file to ask.
    std::string line = default_options_line;
    std::string prefix;
    if (const auto file = settings_file()) {
        KelGetPrivateProfileString("Email", "Options", default_options_line, line,
            options_line_limit, file->c_str(), ini_level::search);
        KelGetPrivateProfileString("Email", "NamePrefix", "", prefix, sizeof options->name_prefix,
            file->c_str(), ini_level::search);
    }
    *options = read_options_line(line);
    // This has to follow the assignment above, which replaces the whole record and leaves the
    // prefix empty.
    copy_cut(options->name_prefix, prefix);
}

int TasEmailSetOptions(const EmailOptions* options)
{
    if (options)
        options_state().options = *options;
    else
        TasEmailGetOptions(&options_state().options);
    // Needed after both branches; otherwise page conversions would keep the numbers of the
    // previous options.
    refresh_convert_params();
    return 1;
}

const EmailOptions& email_options()
{
    return options_state().options;
}

const EmailConvertParams& email_convert_params()
{
    return options_state().convert;
}

void email_options_reset()
{
    // Leaves scanned_page_format at 0, which TasEmailLogin takes as the sign that the options are
    // still to be read.
    options_state() = OptionsState {};
}
