/*
 * Reads rules text a line at a time and cuts a line at its colons, bounding the line's length, the
 * number of fields and each field's width, so that overlong input is truncated and not refused.
 */
#include "client/messaging/ocr/template/template_line.h"

#include <algorithm>

bool next_template_line(std::istream& in, std::string& line, std::size_t limit)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    if (!buffer || !in.good())
        return false;
    bool read = false;
    bool ended = false; // a CR or NUL ended the text; the rest of the line is dropped
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        read = true;
        if (c == '\n')
            return true;
        if (c == '\r' || c == '\0')
            ended = true;
        if (!ended && line.size() < limit)
            line.push_back(static_cast<char>(c));
    }
    // Reading the buffer directly leaves the stream's state alone, so the end is recorded here; a
    // last line without a line feed still returns true, and the next call then fails the good()
    // test.
    in.setstate(std::ios::eofbit);
    return read;
}

std::vector<std::string> split_template_line(
    std::string_view line, std::size_t max_fields, std::size_t max_width, bool collapse_empty)
{
    const std::size_t end = line.find_first_of("\r\n");
    if (end != std::string_view::npos)
        line = line.substr(0, end);
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (fields.size() < max_fields) {
        const std::size_t colon = line.find(':', at);
        const std::string_view field
            = line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
        if (!field.empty() || !collapse_empty)
            fields.emplace_back(field.substr(0, std::min(field.size(), max_width)));
        if (colon == std::string_view::npos)
            break;
        // After "a:" the search resumes at the very end of the line and yields one more, empty
        // field.
        at = colon + 1;
    }
    return fields;
}
