// The Options line of the e-mail settings, read whatever the settings file holds: every text
// field stays terminated within its width, and a record written again (without a zip
// password, which would need the user's key) reads back field for field.
#include "client/messaging/mail/email_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

template <std::size_t N> void check_terminated(const char (&field)[N])
{
    if (::strnlen(field, N) == N)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    EmailOptions options = read_options_line(line);
    check_terminated(options.zip_password);
    check_terminated(options.default_pdf_name);
    check_terminated(options.mailer_profile);
    check_terminated(options.mailer_log_file);
    std::memset(options.zip_password, 0, sizeof options.zip_password);
    const EmailOptions again = read_options_line(options_line(options));
    const int32_t first[] = {options.scanned_page_format, options.form_page_format, options.combine,
        options.use_default_mail_program, options.clarity, options.viewing_size,
        options.page_filter, options.include_annotations, options.receipt_requested,
        options.single_pdf, options.zip_attachments, options.use_command_line_mailer};
    const int32_t second[] = {again.scanned_page_format, again.form_page_format, again.combine,
        again.use_default_mail_program, again.clarity, again.viewing_size, again.page_filter,
        again.include_annotations, again.receipt_requested, again.single_pdf, again.zip_attachments,
        again.use_command_line_mailer};
    if (std::memcmp(first, second, sizeof first) != 0
        || std::strcmp(options.default_pdf_name, again.default_pdf_name) != 0
        || std::strcmp(options.mailer_profile, again.mailer_profile) != 0
        || std::strcmp(options.mailer_log_file, again.mailer_log_file) != 0
        || again.zip_password[0] != '\0')
        std::abort();
    return 0;
}
