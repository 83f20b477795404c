#include "client/viewer/print/text_lines.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t measure_line_bytes = 1023;
constexpr int tab_stop = 8;

// Reads one line of at most limit bytes (the line feed included), as a C reader with a
// buffer of limit + 1 bytes does: a longer line goes on in the next read.
bool read_limited(std::FILE* file, std::string& line, std::size_t limit)
{
    line.clear();
    int c = 0;
    while (line.size() < limit && (c = std::fgetc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

} // namespace

TextMeasure measure_text(std::FILE* file)
{
    TextMeasure measure;
    std::string line;
    while (read_limited(file, line, measure_line_bytes)) {
        // As a C string: a NUL byte ends the text of the line.
        std::string_view text(line.c_str());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        const bool form_feed = line.find('\f') != std::string::npos;
        if (!text.starts_with('\x1b')) {
            if (measure.lines < text_page_line_limit)
                ++measure.lines;
            measure.longest = std::max(measure.longest, static_cast<int>(text.size()));
        }
        if (form_feed)
            break;
    }
    return measure;
}

bool read_print_line(std::FILE* file, std::string& line)
{
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // Characters beyond the line's limit are cut, never kept.
        if (line.size() < text_line_limit)
            line.push_back(static_cast<char>(c));
    }
    return any;
}

TextLine shape_text_line(std::string_view raw)
{
    TextLine out;
    raw = raw.substr(0, std::min(raw.find('\0'), raw.size()));
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n'))
        raw.remove_suffix(1);
    if (raw.starts_with('\x01')) {
        out.heading = true;
        raw.remove_prefix(1);
    }
    for (const char c : raw) {
        if (c == '\t') {
            out.text.append(tab_stop - out.text.size() % tab_stop, ' ');
            continue;
        }
        out.text.push_back(c);
    }
    if (out.text.starts_with('\f')) {
        out.form_feed = true;
        out.text.erase(0, 1);
    }
    return out;
}
