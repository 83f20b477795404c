/*
 * Turns failure messages into text and sends each to one destination. The formatting functions all
 * end in zun_logerr_write, which picks the destination from a shared LogState and the LOGFILE
 * setting at the time of the call. The setters change that state for later messages and mostly
 * hand back the old value, so a caller can put it back. show_message_box stands apart: it uses the
 * installed box but neither the redirect stream nor the log file.
 */
#include "base/log.h"

#include "base/env_overlay.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

namespace {

// Sizes count the terminating NUL or line feed as well, so the usable text is shorter than the
// number given here.
constexpr std::size_t message_area = 10240;
constexpr std::size_t prompt_area = 512;
constexpr std::size_t max_conversion = 79;

struct LogState {
    int id = 0;
    std::FILE* redirect = nullptr;
    LogMessageBox message_box = nullptr;
};

// The state is made on first use, so logging also works from the initializers of other files'
// globals.
LogState& state()
{
    static LogState log;
    return log;
}

__attribute__((format(printf, 1, 0))) std::string format_message(const char* format, va_list args)
{
    std::string text(message_area, '\0');
    // vsnprintf gets 10239 bytes and so stores at most 10238 characters and a NUL. It returns the
    // length the full text would have had, which is why the resize takes the smaller value: 20000
    // becomes 10238. A negative result, a formatting error, gives an empty text.
    const int written = std::vsnprintf(text.data(), message_area - 1, format, args);
    text.resize(written < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(written), message_area - 2));
    return text;
}

// A printf conversion built only from the flags, width and precision of spec, so that
// whatever else a caller's format holds between '%' and the letter (another conversion
// letter, '*', 'n') can never make the C library read or write an argument we did not pass.
std::string printf_conversion(std::string_view spec, char letter)
{
    std::string conversion = "%";
    for (char c : spec) {
        // Characters outside this set are dropped: the spec "-8l" with the letter 'd' becomes
        // "%-8d", which matches the int passed for it.
        if (std::strchr("-+ #0123456789.", c))
            conversion.push_back(c);
    }
    conversion.push_back(letter);
    return conversion;
}

} // namespace

std::string log_time_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r fills the caller's own record, so threads do not share the static one that
    // localtime uses.
    localtime_r(&now, &local);
    char stamp[64];
    // tm_mon counts from 0 and tm_year from 1900, so 0 is printed as 01 and 100 as 2000.
    std::snprintf(stamp, sizeof stamp, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

int zun_logerr_write(std::string_view text)
{
    const std::string stamp = log_time_stamp();
    auto& log = state();
    // The redirect stream comes before everything else and is flushed for each message, so the
    // text is handed on even if the program ends abruptly afterwards.
    if (log.redirect) {
        std::fwrite(text.data(), 1, text.size(), log.redirect);
        std::fflush(log.redirect);
        return 1;
    }
    // The setting is looked up for each message, so a change takes effect at once. A name that is
    // not empty settles the destination: the box and standard error are not tried after it.
    const auto file_name = zun_getenv("LOGFILE");
    if (file_name && !file_name->empty()) {
        // One write of the whole line, so that lines of concurrent writers stay whole.
        if (std::FILE* file = std::fopen(file_name->c_str(), "a")) {
            std::string line = stamp + " " + std::to_string(log.id) + " ";
            line.append(text);
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
        return 1;
    }
    if (log.message_box) {
        std::string shown(text);
        // One closing line feed is taken off for the box only; text keeps it for standard error if
        // the box declines.
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        if (log.message_box(shown, "Log Error"))
            return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
}

int zun_logerr(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A null format still logs a line, an empty one.
    std::string text = format ? format_message(format, args) : std::string();
    va_end(args);
    text += '\n';
    return zun_logerr_write(text);
}

int zun_logerrno(const char* format, ...)
{
    if (!format)
        return 0;
    // errno is saved before anything else, since formatting and the later library calls may change
    // it.
    const int error = errno;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    text += "; errno=" + std::to_string(error) + " \"" + std::strerror(error) + "\"";
    // The cut comes after the errno part is added, so a message near the limit loses the end of
    // that part. The line feed is added afterwards and always survives.
    if (text.size() > message_area - 2)
        text.resize(message_area - 2);
    text += '\n';
    return zun_logerr_write(text);
}

// The stream stays the caller's: it is not closed here, nor by log_reset. Passing the returned
// value back in ends a nested redirection.
std::FILE* zun_logerr_redirect(std::FILE* stream)
{
    std::FILE* previous = state().redirect;
    state().redirect = stream;
    return previous;
}

int zun_logerr_id(int id)
{
    state().id = id;
    return 1;
}

int s_prompterr_args(const char* format, FormatArgs args)
{
    if (!format)
        return 0;
    std::size_t next = 0;
    // Each conversion that prints a value takes one argument; once they run out, a default
    // FormatArg stands in, so args is never read past its end.
    auto take = [&]() -> FormatArg { return next < args.size() ? args[next++] : FormatArg(); };
    std::string out;
    const std::string_view text = format;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '%') {
            out.push_back(text[at++]);
            continue;
        }
        // The spec runs up to the nearest of these letters. In "%-5ld" it is "-5l" with the letter
        // 'd'; in "%%" it is empty.
        const auto stop = text.find_first_of("dfusc%", at + 1);
        // Without a conversion letter the '%' and all that follows it are left out.
        if (stop == std::string_view::npos)
            break;
        const std::string_view spec = text.substr(at + 1, stop - at - 1);
        const char letter = text[stop];
        at = stop + 1;
        // The 2 counts the '%' and the letter, so a spec of 77 characters still fits and one of 78
        // is skipped without taking an argument.
        if (spec.size() + 2 > max_conversion)
            continue;
        const std::string conversion = printf_conversion(spec, letter);
        char piece[prompt_area];
        int written = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        switch (letter) {
        case '%':
            written = std::snprintf(piece, sizeof piece, "%%");
            break;
        case 'd':
        case 'c':
            // The casts give snprintf exactly the type that the rebuilt conversion expects,
            // whatever length modifier the caller wrote.
            written = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<int>(take().integer()));
            break;
        case 'u':
            written = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<unsigned>(take().integer()));
            break;
        case 'f':
            written = std::snprintf(piece, sizeof piece, conversion.c_str(), take().number());
            break;
        case 's': {
            const FormatArg arg = take();
            // The copy supplies the terminating NUL that %s needs and a view does not promise.
            const std::string value(arg.text());
            written = std::snprintf(piece, sizeof piece, conversion.c_str(),
                                    arg.text_data() ? value.c_str() : "(null)");
            break;
        }
        }
#pragma GCC diagnostic pop
        // written is the untruncated length, so it is capped at the 511 characters that piece can
        // hold.
        if (written > 0)
            out.append(piece, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof piece - 1));
    }
    if (out.size() > prompt_area - 1)
        out.resize(prompt_area - 1);
    out += '\n';
    return zun_logerr_write(out);
}

int s_confirm()
{
    return 0;
}

void show_message_box(const std::string& text, const char* caption)
{
    // The box returns false when it could not show the text, and standard error then takes over.
    if (state().message_box && state().message_box(text, caption))
        return;
    std::fprintf(stderr, "%s\n", text.c_str());
}

LogMessageBox set_log_message_box(LogMessageBox box)
{
    LogMessageBox previous = state().message_box;
    state().message_box = box;
    return previous;
}

void log_reset()
{
    state() = LogState{};
}
