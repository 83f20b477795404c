/*
 * Turns the annotations stored for a page into two temporary files: an overlay in the form
 * language that draws them, and a plain text file of the notes. Ann2Form reads the page's records
 * from the server once, passes them to the overlay and note builders, and hands the file paths
 * back through its string arguments. Annotation texts are not part of the records and are fetched
 * one by one while the output is built. A text that cannot be read is left out without failing the
 * page, whereas a file that cannot be written fails the whole call.
 */
#include "spi/output/keloutput/annotation_overlay.h"

#include "spi/output/keloutput/output_library.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/services/dates.h"
#include "api/core/services/temp_name.h"
#include "api/forms/expression/expression.h"
#include "api/forms/render/text_wrap.h"
#include "base/env_overlay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int annotation_rows = 10054; // annotations by page key
constexpr int annotation_table = 10053;
constexpr int page_key_bytes = 19; // document id, seq and page
// Index of the sticky note picture in bitmap_files and also the upper bound for shapes, which are
// 0 to 8, so the picture has to stay last in that table.
constexpr int sticky_icon = 9;

constexpr const char* colour_names[] = {"white", "black", "red", "green", "blue", "yellow", "cyan", "magenta"};
constexpr const char* bitmap_files[] = {"chkmk16.xbm", "chkmk24.xbm", "chkmk32.xbm", "arrowL16.xbm",
    "arrowL24.xbm", "arrowL32.xbm", "arrowR16.xbm", "arrowR24.xbm", "arrowR32.xbm", "stcky64.xbm"};

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    // The measuring pass uses up the argument list, so the printing pass needs its own copy.
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    // A negative size reports a formatting error and becomes an empty string. Otherwise the size
    // excludes the terminator: "size(14)" measures 8, and the second pass is given 9 bytes.
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// A position or extent in thousandths of an inch as the form language takes inches.
std::string inches(int thousandths)
{
    // 1250 becomes "1.250000".
    return format("%lf", thousandths / 1000.0);
}

// An index outside 0 to 7 adds no line, so the colour set earlier in the overlay stays in force.
void colour_line(std::string& out, int index)
{
    if (index >= 0 && index < static_cast<int>(std::size(colour_names)))
        out += format("color(\"%s\")\n", colour_names[index]);
}

// The index is not checked here and must be 0 to 9. With KELLANG unset or empty, index 0 gives
// res/english/bitmaps/chkmk16.xbm below the OMRA directory.
std::string bitmap_path(int index)
{
    const std::string omra = zun_getenv("OMRA").value_or("");
    std::string language = zun_getenv("KELLANG").value_or("");
    if (language.empty())
        language = "english";
    return format("%s/res/%s/bitmaps/%s", omra.c_str(), language.c_str(),
        bitmap_files[static_cast<std::size_t>(index)]);
}

// The page's annotation records in key order.
std::vector<ann_t> page_annotations(const image_t& page)
{
    std::vector<ann_t> rows;
    ann_t key;
    key.ann_docid = page.image_docid.view();
    key.ann_docseq = page.image_docseq;
    key.ann_page = page.image_page;
    ann_t record = key;
    // The same record carries the key in and the row out. Any nonzero result ends the loop, so the
    // rows read up to then are returned whether the records ran out or a read failed.
    for (ErrorWord error = api_send(keloutput_server(), SvrRecFirst,
             {annotation_rows, &record, page_key_bytes, WireSlot()});
         error == 0;
         error = api_send(keloutput_server(), SvrRecNext, {annotation_rows, &record, page_key_bytes, WireSlot()})) {
        // Reading on in key order can run into the next page's records, so the key is compared
        // after each read.
        if (record.ann_docid != key.ann_docid || record.ann_docseq != key.ann_docseq
            || record.ann_page != key.ann_page)
            break;
        rows.push_back(record);
    }
    return rows;
}

// No value means the read failed; an empty string means it succeeded without text. Works on a copy
// of the record, since the request takes a modifiable key.
std::optional<std::string> annotation_text(const ann_t& record)
{
    ann_t key = record;
    std::optional<std::string> text;
    if (api_send(keloutput_server(), SvrRecTextRead, {annotation_table, &key, &text}) != 0)
        return std::nullopt;
    return text.value_or("");
}

// The overlay's lines for the records; empty when there are none.
std::string overlay_lines(const std::vector<ann_t>& rows)
{
    if (rows.empty())
        return {};
    std::string out = "adjust(0,0)\n";
    out += format("typeface(\"%s\")\n", "times");
    out += format("weight(\"%s\")\n", "bold");
    out += format("style(\"%s\")\n", "regular");
    out += format("color(\"%s\")\n", "black");
    for (const ann_t& r : rows) {
        const std::string top = inches(r.ann_y);
        const std::string left = inches(r.ann_x);
        switch (r.ann_type) {
        case 'C': {
            // A shape index beyond the checkmarks and arrows draws the small checkmark.
            const int shape = r.ann_code1 >= 0 && r.ann_code1 < sticky_icon ? r.ann_code1 : 0;
            colour_line(out, r.ann_color);
            out += format("move(%s, %s)\n", top.c_str(), left.c_str());
            out += format("bitmap(\"%s\", %d)\n", bitmap_path(shape).c_str(), 100);
            break;
        }
        case 'N':
            colour_line(out, r.ann_color);
            out += format("move(%s, %s)\n", top.c_str(), left.c_str());
            out += format("bitmap(\"%s\", %d)\n", bitmap_path(sticky_icon).c_str(), 100);
            break;
        case 'O': {
            // The last two measures are height, then width, as the underline's 1/300 inch
            // thickness shows, so ann_code2 is the height and ann_code1 the width. The same box is
            // written in white first and then in the annotation's colour.
            const std::string box = format("box(%s, %s, %s, %s, \"%s\")\n", top.c_str(), left.c_str(),
                inches(r.ann_code2).c_str(), inches(r.ann_code1).c_str(), "s100");
            out += format("color(\"%s\")\n", "white");
            out += box;
            colour_line(out, r.ann_color);
            out += box;
            break;
        }
        case 'T': {
            const std::optional<std::string> text = annotation_text(r);
            // Leaves only the switch: this annotation is dropped and the following ones are still
            // drawn.
            if (!text)
                break;
            const std::optional<std::string> expression = annotation_text_expression(*text);
            if (!expression) {
                keloutput_log("annotation text of %s page %d cannot be drawn", r.ann_docid.str().c_str(),
                    r.ann_page);
                break;
            }
            colour_line(out, r.ann_color);
            out += format("size(%d)\n", r.ann_code1 != 0 ? r.ann_code1 : 14);
            out += format("move(%s, %s)\n", top.c_str(), left.c_str());
            out += "text(" + *expression + ")\n";
            break;
        }
        case 'U': {
            // The line may have been recorded from right to left. With ends at 3000 and 1000 the
            // box starts at 1 inch and is 2 inches long.
            const int from = std::min(r.ann_x, r.ann_code1);
            const int length = std::abs(r.ann_x - r.ann_code1);
            colour_line(out, r.ann_color);
            out += format("box(%s, %s, %s, %s, \"%s\")\n", top.c_str(), inches(from).c_str(),
                format("%lf", 1.0 / 300).c_str(), inches(length).c_str(), "s100");
            break;
        }
        default:
            break;
        }
    }
    // Ends in black and medium weight, whatever the annotations chose, so that bold and the last
    // colour do not carry on past these lines.
    out += format("color(\"%s\")\n", "black");
    out += format("weight(\"%s\")\n", "medium");
    return out;
}

std::string wrapped(const std::string& text, int width)
{
    std::string out;
    std::string line;
    // The first call hands over the text; the later ones pass none and ask for its next line until
    // a nonzero result ends it.
    for (ErrorWord word = KelWrap(line, text, width); word == 0; word = KelWrap(line, std::nullopt, width))
        out += line + "\r\n";
    return out;
}

std::string created_by(const ann_t& r)
{
    return format("Created by %s %s %s\r\n", r.ann_cuserid.str().c_str(), KelDateToStr(r.ann_date).c_str(),
        KelTimeToStr(r.ann_time).c_str());
}

// The note texts of the records: each sticky note, then the first insertion note. notes is
// set when the page has any note record, even one whose text cannot be read.
std::string note_lines(const std::vector<ann_t>& rows, const image_t& page, int width, bool& notes)
{
    const std::string label = annotation_page_label(page);
    std::string out;
    int count = 0;
    for (const ann_t& r : rows) {
        if (r.ann_type != 'N')
            continue;
        // Set before the text is read and never cleared here, so the caller must start it at
        // false.
        notes = true;
        const std::optional<std::string> text = annotation_text(r);
        if (!text)
            continue;
        // The number rises only for notes that could be read: if the first of two fails, the
        // second becomes Sticky Note 1.
        out += format("\r\nSticky Note %d for %s\r\n", ++count, label.c_str()) + created_by(r);
        out += wrapped(*text, width) + "\r\n";
    }
    const auto insertion = std::find_if(rows.begin(), rows.end(), [](const ann_t& r) { return r.ann_type == 'I'; });
    if (insertion != rows.end()) {
        notes = true;
        if (const std::optional<std::string> text = annotation_text(*insertion)) {
            out += format("\r\nInsertion Note for %s\r\n", label.c_str()) + created_by(*insertion);
            out += wrapped(*text, width) + "\r\n";
        }
    }
    return out;
}

// Writes the text to the file opened with mode; false when any of it fails.
bool write_file(const std::string& path, const char* mode, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

ErrorWord overlay_failed(std::string& overlay, std::string_view text)
{
    // The error is raised before the path is cleared, because callers pass the overlay path itself
    // as the text and the view would otherwise refer to a changed string.
    const ErrorWord error = kel_fail(ERR_FILE_OPEN, text);
    if (!overlay.empty())
        std::remove(overlay.c_str());
    overlay.clear();
    return error;
}

} // namespace

std::string annotation_page_label(const image_t& page)
{
    // The front mark is tested first and wins if both are set.
    const char* side = (page.image_comp & front_side_mark) ? " (Front)" : (page.image_comp & back_side_mark) ? " (Back)" : "";
    const std::string id = page.image_docid.str();
    if (page.image_docseq == 0)
        return format("Doc ID %s Page %d%s", id.c_str(), page.image_page, side);
    return format("Doc ID %s.%hd Page %d%s", id.c_str(), page.image_docseq, page.image_page, side);
}

std::string annotation_text_as_read(std::string_view text)
{
    // Only one final newline is dropped; each remaining one becomes the three characters \15, so
    // "a\nb\n" gives a\15b.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\15";
        else
            out += c;
    }
    return out;
}

// Builds a quoted literal and steps out of it for characters that cannot stand inside: a"b becomes
// "a"+chr(34)+"b". No value is returned for text with a null character or beyond the limit.
std::optional<std::string> annotation_text_expression(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::string out = "\"";
    std::size_t value_size = 0;
    for (const char c : text) {
        // As a signed char, a byte from 0x80 up could be negative and would be taken for a control
        // character.
        const auto code = static_cast<unsigned char>(c);
        // Must come before the control character test, which would otherwise turn the newline into
        // chr(10).
        if (c == '\n') {
            out += "\\15";
            value_size += 3;
            continue;
        }
        ++value_size;
        if (c == '"' || c == '\\' || code < 0x20 || code == 0x7f)
            out += "\"+chr(" + std::to_string(code) + ")+\"";
        else
            out += c;
    }
    out += '"';
    // The limit applies to the value, not to the longer expression: a newline counts 3, a quote
    // only 1 despite its chr() call. A value exactly at the limit passes.
    if (value_size > expression_text_limit)
        return std::nullopt;
    return out;
}

// Returns 0 with an empty overlay path when the page has no annotations. On failure the overlay
// file is removed, its path cleared and notes left unchanged.
ErrorWord Ann2Form(const image_t& page, int wrap_width, std::string& overlay, std::string& notes)
{
    overlay.clear();
    const std::vector<ann_t> rows = page_annotations(page);
    if (rows.empty())
        return 0;

    if (ErrorWord error = KelTemp(overlay, "aa")) {
        // The reason is copied before kel_fail records a new error.
        const std::string reason = KelErrLoc().text;
        (void)error;
        overlay.clear();
        return kel_fail(ERR_FILE_OPEN, reason);
    }
    if (!write_file(overlay, "wb", overlay_lines(rows)))
        return overlay_failed(overlay, overlay);

    bool has_notes = false;
    const std::string text = note_lines(rows, page, wrap_width, has_notes);
    if (!has_notes)
        return 0;
    // A path passed in by the caller is appended to, so the notes of several pages can gather in
    // one file; an empty one asks for a new temporary file.
    std::string note_path = notes;
    if (note_path.empty() && KelTemp(note_path, "an") != 0)
        return overlay_failed(overlay, overlay);
    if (!write_file(note_path, "ab", text)) {
        // Only a file created in this call is removed; one the caller passed in may hold earlier
        // pages' notes.
        if (notes.empty())
            std::remove(note_path.c_str());
        return overlay_failed(overlay, overlay);
    }
    // Handed back only after the write succeeded, so the caller never receives the path of a
    // removed file.
    notes = note_path;
    return 0;
}
