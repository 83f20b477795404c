/*
 * Carries out commands that arrive in the data stream, acting on the command's name. SpecialCFD
 * expects the stream to stand at the first inline byte: for files and signatures it notes offset
 * and length on the form and skips the bytes, while for other commands it reads them into the form
 * at once.
 */
#include "api/forms/definition/stream_commands.h"

#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/definition/verify.h"

#include <array>
#include <string>

namespace {

// Gives 0 without a stream and when ftell fails, so a recorded offset is never negative.
long stream_position(const KelForm& form)
{
    if (!form.stream)
        return 0;
    const long position = std::ftell(form.stream);
    return position < 0 ? 0 : position;
}

void pass_over(KelForm& form, long position, std::int32_t length)
{
    if (form.stream)
        std::fseek(form.stream, position + length, SEEK_SET);
}

// Reads as many of the bytes as the stream holds; the buffer grows with what is read, not
// with what the stream claims.
void read_inline_bytes(KelForm& form, std::int32_t length)
{
    form.stream_command_bytes.clear();
    if (!form.stream)
        return;
    std::array<char, 8192> chunk;
    std::size_t left = static_cast<std::size_t>(length);
    // A length of 10000 is read as 8192 and then 1808 bytes; a short read ends the loop.
    while (left > 0) {
        const std::size_t want = left < chunk.size() ? left : chunk.size();
        const std::size_t got = std::fread(chunk.data(), 1, want, form.stream);
        form.stream_command_bytes.append(chunk.data(), got);
        left -= got;
        if (got < want)
            break;
    }
}

} // namespace

ErrorWord SpecialCFD(KelForm* form, CFD& command, bool evaluate)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    // Evaluation works on a copy; the only member set on the caller's command is inline_data, at
    // the end.
    CFD copy = command;
    CommandValues values;
    if (evaluate) {
        // The command comes from the data stream, not from the form: its expressions get
        // no access to the environment, the file system or the server.
        const ScopedExpressionAccess outside_data(ExpressionAccess::none);
        if (ErrorWord error = KelEvalCFD(form, copy, values))
            return error;
    }
    const std::string_view name = copy.arguments[0];
    if (name == "file") {
        form->inline_file.drop();
        // The count includes the name at index 0, so 2 means exactly one argument. The earlier
        // inline file is dropped even when this command brings no new one.
        if (copy.inline_length > 0 && copy.argument_count == 2) {
            const long position = stream_position(*form);
            form->inline_file.length = copy.inline_length;
            form->inline_file.stream_offset = position;
            pass_over(*form, position, copy.inline_length);
        }
    } else if (name == "signature_data") {
        if (copy.inline_length > 0 && copy.argument_count >= 2) {
            const long position = stream_position(*form);
            form->signature_data.push_back(SignatureData {copy.inline_length, position,
                std::string(copy.argument_count >= 3 ? copy.arguments[2] : std::string_view())});
            pass_over(*form, position, copy.inline_length);
        }
    } else if (name == "verify") {
        std::string code;
        // Both must hold: KelVerify succeeds, and the code it yields equals the command's first
        // argument.
        form->verified = KelVerify(form->stream, {}, code, 0, 0) == 0 && code == copy.arguments[1];
    } else if (copy.inline_length != 0) {
        read_inline_bytes(*form, copy.inline_length);
        command.inline_data = form->stream_command_bytes;
    }
    return 0;
}
