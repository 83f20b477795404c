/*
 * Finds or makes the file that a back end reads for one image or data command. The entry point
 * with a resolution clears both outputs, picks a source from the command's flags, inline length
 * and word count, and hands the work to one helper. A file that the command names is only resolved
 * to a path, with temporary left false; signature data, inline bytes, converted SVG and page text
 * go to a fresh KelTemp name with temporary set. The helpers that write return 0 or an error word,
 * and the signature helper puts the shared stream back where it stood.
 */
#include "api/forms/render/form_data_file.h"

#include "api/core/services/temp_name.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "base/env_overlay.h"
#include "base/paths.h"
#include "platform/sys/spawn.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

ErrorWord write_temporary(std::string& path, std::string_view bytes)
{
    if (ErrorWord error = KelTemp(path, "df"))
        return error;
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, path);
    // Empty input skips the write and still leaves an empty file behind.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return kel_fail(ERR_FILE_OPEN, path);
    // release() gives up ownership first, so that the handle is closed once. The result is checked
    // because buffered bytes may fail to reach the disk only at this point.
    if (std::fclose(file.release()) != 0)
        return kel_fail(ERR_FILE_OPEN, path);
    return 0;
}

// Signature data of the stream copied into a temporary file.
ErrorWord signature_file(KelForm& form, std::string& path)
{
    // The record read is the one at index 1, so a queue with a single entry is not enough.
    if (form.signature_data.size() < 2)
        return kel_fail(ERR_END);
    const SignatureData& record = form.signature_data[1];
    if (ErrorWord error = KelTemp(path, "df"))
        return error;
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, path);
    if (!form.stream)
        return 0;
    // The form's reader goes on from this position after the copy, so it is restored below.
    const long remembered = std::ftell(form.stream);
    // The record's own bytes: the stream has passed over them when the record was queued.
    std::fseek(form.stream, record.stream_offset, SEEK_SET);
    std::array<char, 1024> block;
    long left = record.byte_count;
    // A failed write is only noted, so that the stream position is restored before the error is
    // returned.
    bool written = true;
    while (left > 0) {
        const std::size_t want = left < static_cast<long>(block.size()) ? static_cast<std::size_t>(left) : block.size();
        const std::size_t got = std::fread(block.data(), 1, want, form.stream);
        if (got > 0 && std::fwrite(block.data(), 1, got, file.get()) != got)
            written = false;
        left -= static_cast<long>(got);
        // A short read means the end of the stream or a read error; going on could leave left
        // unchanged for ever.
        if (got < want)
            break;
    }
    std::fseek(form.stream, remembered, SEEK_SET);
    if (std::fclose(file.release()) != 0 || !written)
        return kel_fail(ERR_FILE_OPEN, path);
    return 0;
}

// Where a named file lies: full paths as they stand, "~" names in the form folder, other
// names in the folder of the form file that holds the command.
std::string named_file(const CFD& command)
{
    const std::string name(command.arguments[1]);
    if (is_fullpath(name))
        return name;
    const std::string_view source = command.source_file;
    if (!name.empty() && name.front() == '~') {
        // Drops the "~" and the character behind it: "~/logo.png" becomes "logo.png", and a bare
        // "~" becomes empty.
        const std::string rest = name.size() > 2 ? name.substr(2) : std::string();
        // With the source "/srv/g_form/a/x" the result starts with "/srv/g_form/". The separator
        // test keeps a folder such as "g_forms" from matching.
        const std::size_t group = source.find("g_form");
        if (group != std::string_view::npos && group + 6 < source.size()
            && is_separator(source[group + 6]))
            return std::string(source.substr(0, group + 6)) + "/" + rest;
        std::string root = zun_getenv("ROZIRERU").value_or("");
        if (root.empty())
            root = zun_getenv("OMRA").value_or("");
        return root + "/coldform/g_form/" + rest;
    }
    if (source.empty())
        return name;
    // end stops just behind the last separator, so the folder keeps its slash: "forms/a" gives end
    // 6 and "forms/" before the name.
    std::size_t end = source.size();
    while (end > 0 && !is_separator(source[end - 1]))
        --end;
    if (end == 0)
        return name;
    return std::string(source.substr(0, end)) + name;
}

// The converter in the installation's bin folder when it is there, else the system's.
std::string svg_converter()
{
    const std::string root = zun_getenv("OMRA").value_or("");
    if (!root.empty()) {
        const std::string installed = root + "/bin/rsvg-convert";
        if (::access(installed.c_str(), X_OK) == 0)
            return installed;
    }
    return "rsvg-convert";
}

// The inline SVG of the command converted to a PNG file at the resolution. The converter
// reads the image on its standard input, so that it has no folder to resolve references in.
ErrorWord svg_file(const CFD& command, std::string& path, double resolution)
{
    if (ErrorWord error = KelTemp(path, "df"))
        return error;
    std::string source;
    if (ErrorWord error = write_temporary(source, command.inline_data))
        return error;
    // The fraction is cut off, not rounded: 299.9 is passed as "299".
    const std::string dots = std::to_string(static_cast<int>(resolution));
    sys::SpawnPlan plan;
    plan.argv = {svg_converter(), "-f", "png", "-p", dots, "-d", dots, "-o", path};
    plan.input = sys::StreamSource::read_from(source);
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::null_device();
    sys::SpawnResult started = sys::spawn(plan);
    // Stays -1 when the converter could not be started, so that this takes the same error path as
    // a failed conversion.
    int code = -1;
    if (started.error == 0)
        code = started.process.wait().code;
    std::remove(source.c_str());
    if (code != 0) {
        // The caller is left without a partial PNG; path keeps its text for the error.
        std::remove(path.c_str());
        return kel_fail(ERR_FILE_OPEN, path);
    }
    return 0;
}

ErrorWord page_text_file(const PageRecord& page, std::string& path)
{
    if (ErrorWord error = KelTemp(path, "df"))
        return error;
    FilePtr file(std::fopen(path.c_str(), "w"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, path);
    bool written = true;
    if (page.line0)
        written = std::fprintf(file.get(), "%s\n", page.line0->c_str()) >= 0;
    // The print call stands before "&& written", so later lines are still written after a failure,
    // which written then remembers.
    for (const char* line : page.lines)
        written = std::fprintf(file.get(), "%s\n", line) >= 0 && written;
    if (std::fclose(file.release()) != 0 || !written)
        return kel_fail(ERR_FILE_OPEN, path);
    return 0;
}

} // namespace

ErrorWord KelFormDataFile(KelForm* form, const CFD* command, std::string& path, bool& temporary)
{
    return KelFormDataFileWithDPI(form, command, path, temporary, 100);
}

ErrorWord KelFormDataFileWithDPI(
    KelForm* form, const CFD* command, std::string& path, bool& temporary, double resolution)
{
    if (!form || !command || command->argument_count < 2)
        return kel_fail(ERR_MISSING_ARGUMENT);
    temporary = false;
    path.clear();
    const std::uint32_t flags = command->flags;
    const bool inline_bytes = command->inline_length > 0;
    if ((flags & command_flag::signature_data) && !inline_bytes && command->argument_count >= 5) {
        // Tested here as well as in the helper, so that temporary stays false when the record is
        // not there.
        if (form->signature_data.size() < 2)
            return kel_fail(ERR_END);
        temporary = true;
        return signature_file(*form, path);
    }
    if ((flags & command_flag::image_file) && !inline_bytes) {
        // The path is not checked for existence here; a missing file shows up when the caller
        // opens it.
        path = named_file(*command);
        return 0;
    }
    // Must come before the plain inline case, whose test an SVG command passes too; otherwise the
    // raw SVG text would be handed out instead of a PNG.
    if ((flags & command_flag::inline_bytes) && (flags & command_flag::svg_image) && inline_bytes) {
        temporary = true;
        return svg_file(*command, path, resolution);
    }
    if ((flags & command_flag::inline_bytes) && inline_bytes) {
        temporary = true;
        return write_temporary(path, command->inline_data);
    }
    if (command->arguments[0] == "print" && form->current_page) {
        temporary = true;
        return page_text_file(*form->current_page, path);
    }
    return kel_fail(ERR_MISSING_ARGUMENT);
}
