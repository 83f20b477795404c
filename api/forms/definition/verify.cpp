/*
 * Computes codes over streams and texts, and keeps one in the fixed-length first line of a sheaf
 * file. KelVerify reads from the stream's current position, so KelSheafVerifyAdd and
 * KelSheafVerifyCheck first bring the stream just behind that line. The line can therefore hold
 * the code without being part of what the code covers.
 */
#include "api/forms/definition/verify.h"

#include "api/forms/codes/code_constants.h"
#include "api/forms/codes/form_scrambler.h"
#include "api/forms/codes/verify_code.h"

#include <array>
#include <cstring>

namespace {

constexpr std::string_view verify_tag = "verify:";
// "verify:%13.13s\n": the line never changes its length, so it can be rewritten in place.
constexpr std::size_t verify_line_length = 7 + form_code_constants::verify_code_length + 1;

void add_rest_of_stream(VerifyCode& code, std::FILE* stream)
{
    std::array<char, 4096> chunk;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream);
        code.add(std::string_view(chunk.data(), got));
        // A short read ends the loop for end of file and read error alike; a rest of exactly 4096
        // bytes takes a second, empty read.
        if (got < chunk.size())
            return;
    }
}

void write_verify_line(std::FILE* stream, std::string_view code)
{
    std::string line(verify_tag);
    line += code;
    // An empty code becomes 13 spaces: 7 + 13 characters and the line feed make 21 bytes.
    line.resize(verify_line_length - 1, ' ');
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
}

} // namespace

ErrorWord KelVerify(
    std::FILE* stream, std::string_view text, std::string& code, int length, int flags)
{
    if (length < 0 || length > static_cast<int>(form_code_constants::verify_code_length))
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (length == 0)
        length = static_cast<int>(form_code_constants::verify_code_length);
    VerifyCode verify(length);
    if (stream) {
        const long start = std::ftell(stream);
        add_rest_of_stream(verify, stream);
        // Reading to the end set the end-of-file mark. A stream that reports no position stays at
        // its end.
        std::clearerr(stream);
        if (start >= 0)
            std::fseek(stream, start, SEEK_SET);
    }
    verify.add(text);
    code = verify.finish(flags);
    return 0;
}

ErrorWord KelSheafVerifyAdd(std::FILE* stream)
{
    if (!stream)
        return 0;
    std::fflush(stream);
    std::fseek(stream, 0, SEEK_SET);
    // The blank line reserves its 21 bytes and leaves the stream on the first byte the code
    // covers.
    write_verify_line(stream, "");
    // C requires a flush or a seek between writing to a stream and reading from it.
    std::fflush(stream);
    std::string code;
    KelVerify(stream, {}, code, 0, 0);
    std::fseek(stream, 0, SEEK_SET);
    write_verify_line(stream, code);
    std::fflush(stream);
    return 0;
}

ErrorWord KelSheafVerifyCheck(std::FILE* stream)
{
    if (!stream)
        return kel_fail(ERR_VERIFY);
    std::fseek(stream, 0, SEEK_SET);
    std::array<char, 256> buffer {};
    if (!std::fgets(buffer.data(), static_cast<int>(buffer.size()), stream))
        return kel_fail(ERR_VERIFY);
    std::string_view line(buffer.data(), std::strlen(buffer.data()));
    if (line.substr(0, verify_tag.size()) != verify_tag)
        return kel_fail(ERR_VERIFY);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string code;
    KelVerify(stream, {}, code, 0, 0);
    if (line.substr(verify_tag.size()) != code)
        return kel_fail(ERR_VERIFY);
    return 0;
}

ErrorWord KelFormEncrypt(std::span<char> text)
{
    scramble_form_text(text);
    return 0;
}

ErrorWord KelFormDecrypt(std::span<char> text)
{
    unscramble_form_text(text);
    return 0;
}
