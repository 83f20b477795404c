/*
 * Writes the parts of page files: bytes copied out of the data file, the header of native report
 * data, and jobinfo lines in the form language. Both writers of page variables walk job_info in
 * its own order and write just their fixed part for a null page. The native header takes names and
 * values as they are, while the jobinfo lines pass them through form_language_text.
 */
#include "cold/page_writers.h"

#include "api/forms/definition/command_parser.h"
#include "api/forms/model/page_record.h"
#include "base/files.h"

#include <array>

namespace loader {

namespace {

constexpr int longest_command_line = 255;
constexpr int native_header_blanks = 173;

void put(std::FILE* file, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), file);
}

} // namespace

int CopyInlineData(std::FILE* data, long line_offset, std::FILE* page_file)
{
    if (line_offset == 0 || !data || !page_file)
        return 0;
    const long kept = std::ftell(data);
    if (std::fseek(data, line_offset, SEEK_SET) == 0) {
        std::array<char, longest_command_line + 1> line {};
        if (std::fgets(line.data(), static_cast<int>(line.size()), data)) {
            // The inline bytes begin right after the command line: a 40-byte line at offset 1000
            // with an inline length of 500 gives the bounds 1040 and 1540.
            const long after_line = std::ftell(data);
            CFD command;
            if (KelParseCFD(line.data(), command) == 0 && command.inline_length > 0)
                append_file_chunk(data, after_line, after_line + command.inline_length, page_file);
        }
    }
    // Done on the failing paths too, since the seek and the reads above have moved the position.
    std::fseek(data, kept, SEEK_SET);
    return 0;
}

int WriteNativeHeader(std::FILE* page_file, const PageRecord* page)
{
    std::string header = "\x1b%";
    header.append(native_header_blanks, ' ');
    header += "\x1b%";
    if (page) {
        for (auto entry = page->job_info.begin(); entry != page->job_info.end(); ++entry)
            header += std::string(" ") + entry.key() + "=" + *entry;
    }
    header += "\n";
    put(page_file, header);
    return 0;
}

std::string form_language_text(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // The run is closed, the character added by its code and a new run opened, so a lone line
        // feed becomes ""+chr(10)+"".
        if (c == '"' || c == '\n' || c == '\r') {
            quoted += "\"+chr(" + std::to_string(static_cast<unsigned char>(c)) + ")+\"";
            continue;
        }
        quoted += c;
    }
    quoted += "\"";
    return quoted;
}

void write_jobinfo_lines(std::FILE* page_file, const PageRecord* page)
{
    put(page_file, "jobinfo(\"type\", \"V\")\n");
    if (!page)
        return;
    for (auto entry = page->job_info.begin(); entry != page->job_info.end(); ++entry) {
        const std::string_view name = entry.key();
        // The type is already written as "V" above; a page variable of that name must not set it
        // again.
        if (name == "type")
            continue;
        put(page_file,
            "jobinfo(" + form_language_text(name) + ", " + form_language_text(*entry) + ")\n");
    }
}

} // namespace loader
