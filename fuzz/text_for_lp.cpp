// The text copy for lp over any bytes: every line feed and form feed written is followed by a
// carriage return, no NUL follows the first byte, nothing but line ends follows the last form
// feed, and the last byte is a carriage return; the text's other bytes come through in order.
#include "spi/output/keloutput/print_jobs.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    if (!in || !out)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, in);
    std::rewind(in);
    if (CopyTextForLp(in, out) != 0)
        __builtin_trap();
    std::rewind(out);
    std::string written;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
        written += static_cast<char>(c);
    std::fclose(in);
    std::fclose(out);
    if (written.size() < 2 || written.back() != '\r')
        __builtin_trap();
    for (std::size_t i = 0; i < written.size(); ++i) {
        if ((written[i] == '\n' || written[i] == '\f') && (i + 1 >= written.size() || written[i + 1] != '\r'))
            __builtin_trap();
        if (i > 0 && written[i] == '\0')
            __builtin_trap();
    }
    const std::size_t last_feed = written.rfind('\f');
    if (last_feed == std::string::npos
        || written.find_first_not_of("\r\n", last_feed + 1) != std::string::npos)
        __builtin_trap();
    // Without the line ends the copy adds, the text's bytes come through in order (NULs
    // after the first byte and the final line feed left out).
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0 || i == 0)
            text += static_cast<char>(data[i]);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string plain;
    for (std::size_t i = 0; i < written.size(); ++i) {
        plain += written[i];
        if (written[i] == '\n' || written[i] == '\f')
            ++i; // the carriage return the copy added
    }
    if (plain.compare(0, text.size(), text) != 0)
        __builtin_trap();
    return 0;
}
