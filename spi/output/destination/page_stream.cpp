/*
 * Builds and rewrites the page stream in which text records stand ahead of the counted PNG bytes
 * of their page. One path goes from positioned XHTML through read_positioned_text to
 * write_page_stream; the other, merge_page_stream, takes a finished stream and a plain text file
 * and weaves the text in. Both paths form their text lines with itext_record and move image bytes
 * with copy_bytes, whose result codes merge_page_stream hands on as its own. Files are opened in
 * binary mode, because byte counts and seek offsets have to be exact.
 */
#include "spi/output/destination/page_stream.h"

#include <array>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The unique_ptr calls this only for a non-null pointer, so a failed fopen needs no special case.
// The result of fclose is dropped here, which is why the writers flush and check before they
// return.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// In inches, about a sixth of an inch per text line: the third line of a page lies at 2 * 0.1667 =
// 0.3334.
constexpr double line_step = 0.1667;
constexpr std::size_t max_line = 2048;
constexpr std::size_t copy_chunk = 65536;

bool is_blank_line(std::string_view line)
{
    for (const char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

// Copies count bytes in bounded pieces: the count is outside input and is never allocated
// in one piece. 0 ok, 5 when the source ends early, 6 when the target refuses.
int copy_bytes(std::FILE* from, std::FILE* to, long long count)
{
    std::array<char, copy_chunk> buffer;
    while (count > 0) {
        // The smaller of the rest and the buffer: a count of 100000 is copied as 65536 and then
        // 34464 bytes. A count of zero or less never enters the loop and gives 0.
        const std::size_t want = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(buffer.size())));
        const std::size_t got = std::fread(buffer.data(), 1, want, from);
        // What was read is written before the short read is reported, so the target holds all
        // bytes the source had.
        if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got)
            return 6;
        if (got < want)
            return 5;
        count -= static_cast<long long>(got);
    }
    return 0;
}

// Turns the character entities of XHTML text into plain printable ASCII in a single pass. Decoded
// text is not looked at again: "&amp;lt;" gives "&lt;", not "<".
std::string unescape(std::string_view text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) < 0x20) {
            // A line break inside a word would break the record it goes into.
            plain += ' ';
            continue;
        }
        if (text[i] != '&') {
            plain += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        // The semicolon must lie within ten characters of the ampersand; otherwise a lone "&" in
        // running text would pair with some distant semicolon and swallow the words between.
        if (end == std::string_view::npos || end - i > 10) {
            plain += text[i];
            continue;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp")
            plain += '&';
        else if (entity == "lt")
            plain += '<';
        else if (entity == "gt")
            plain += '>';
        else if (entity == "quot")
            plain += '"';
        else if (entity == "apos")
            plain += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const long code = std::strtol(std::string(entity.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
            // Only printable ASCII goes through: "&#65;" and "&#x41;" both give "A", while
            // "&#233;" gives "?". Codes below 0x20 also become "?", so a numeric entity cannot
            // bring in a line break.
            if (code >= 0x20 && code < 0x7f)
                plain += static_cast<char>(code);
            else
                plain += '?';
        } else {
            // Not an entity of ours: the ampersand stands for itself, and what follows is
            // read as text.
            plain += '&';
            continue;
        }
        // Steps to the semicolon; the loop's own increment then moves past it.
        i = end;
    }
    return plain;
}

// The value of a numeric attribute in a tag ("yMin=\"12.5\""); 0 when absent.
double attribute(std::string_view tag, std::string_view name)
{
    // The leading blank makes the whole attribute name match, so that "Min" would not be found
    // inside "yMin".
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos)
        return 0;
    // At most 32 characters are copied to give strtod a terminated string; it stops by itself at
    // the closing quote.
    const double value = std::strtod(std::string(tag.substr(at + key.size(), 32)).c_str(), nullptr);
    return std::isfinite(value) ? value : 0; // an infinite or NaN position stands for nothing
}

} // namespace

std::string itext_record(double down, double across, std::string_view text)
{
    // Room for the widest double in "%f" twice.
    char head[768];
    // A line at 0.1667 down and 0 across with the text Total becomes
    // itext(0.166700,0.000000,"Total").
    std::snprintf(head, sizeof head, "itext(%f,%f,", down, across);
    std::string record = head;
    record += '"';
    for (const char c : text) {
        if (c == '"')
            record += "\"+chr(34)+\"";
        else if (c == '\f')
            record += '+';
        else
            record += c;
    }
    record += "\")\n";
    return record;
}

// Each png( record uses up one page of the text file, so the two files are matched by order alone.
// Once the text has run out, the remaining images are copied without text records.
int merge_page_stream(const std::string& page_stream, const std::string& text_path, const std::string& job)
{
    File pages(std::fopen(page_stream.c_str(), "rb"));
    // Each file is opened only when the ones before it were, so a missing input leaves an existing
    // job file untouched instead of emptying it.
    File text(pages ? std::fopen(text_path.c_str(), "rb") : nullptr);
    File out(pages && text ? std::fopen(job.c_str(), "wb") : nullptr);
    if (!pages || !text || !out) {
        std::fputs("ERROR: fopen()\n", stderr);
        return !pages ? 1 : !text ? 2 : 3;
    }
    std::array<char, max_line + 1> line;
    std::array<char, max_line + 1> text_line;
    while (std::fgets(line.data(), static_cast<int>(line.size()), pages.get())) {
        const std::size_t length = std::strlen(line.data());
        // Everything but a png( record is passed on as it stands, including the formfeed() lines.
        // A line longer than the buffer arrives in several pieces, which are written one after the
        // other and so join up again.
        if (std::strncmp(line.data(), "png(", 4) != 0) {
            if (std::fwrite(line.data(), 1, length, out.get()) != length) {
                std::fputs("ERROR: fwrite(png_buf)\n", stderr);
                return 6;
            }
            continue;
        }
        double position = 0.0;
        while (true) {
            // The offset is taken before the read, so that a line that opens with a form feed can
            // be read again from the character after it.
            const long line_start = std::ftell(text.get());
            if (!std::fgets(text_line.data(), static_cast<int>(text_line.size()), text.get()))
                break;
            if (text_line[0] == '\f') {
                // The page's text ends; what follows the form feed begins the next page's.
                std::fseek(text.get(), line_start + 1, SEEK_SET);
                break;
            }
            std::string_view content(text_line.data(), std::strlen(text_line.data()));
            if (!content.empty() && content.back() == '\n')
                content.remove_suffix(1);
            if (!content.empty() && content.back() == '\r')
                content.remove_suffix(1);
            // A blank line produces no record, but the position below still advances, which keeps
            // the vertical gaps of the text.
            if (!content.empty() && !is_blank_line(content)) {
                const std::string record = itext_record(position, 0.0, content);
                if (std::fwrite(record.data(), 1, record.size(), out.get()) != record.size()) {
                    std::fputs("ERROR: fwrite(png_buf)\n", stderr);
                    return 6;
                }
            }
            position += line_step;
        }
        // The count starts after the four characters of "png(". The page stream now stands on the
        // first image byte, so the copy must follow with no other read between.
        const long long count = std::strtoll(line.data() + 4, nullptr, 10);
        char head[48];
        const int head_length = std::snprintf(head, sizeof head, "png(%lld)\n", count);
        if (std::fwrite(head, 1, static_cast<std::size_t>(head_length), out.get()) != static_cast<std::size_t>(head_length)) {
            std::fputs("ERROR: fwrite(png_buf)\n", stderr);
            return 6;
        }
        if (const int copied = copy_bytes(pages.get(), out.get(), count); copied != 0) {
            std::fputs(copied == 5 ? "ERROR: fread(png_buf)\n" : "ERROR: fwrite(png_buf)\n", stderr);
            return copied;
        }
    }
    // Buffered data may reach the disk only now, so a full disk can show up here after every
    // fwrite has succeeded.
    if (std::fflush(out.get()) != 0) {
        std::fputs("ERROR: fwrite(png_buf)\n", stderr);
        return 6;
    }
    return 0;
}

// Scans tag by tag without a full XML parser, remembering only the current page and line. Lines
// before the first page and words outside a line are ignored, and input that breaks off inside a
// tag or word ends the scan with what was gathered so far.
std::vector<PositionedPage> read_positioned_text(std::string_view xhtml)
{
    std::vector<PositionedPage> pages;
    std::size_t at = 0;
    PositionedLine* line = nullptr;
    while ((at = xhtml.find('<', at)) != std::string_view::npos) {
        const std::size_t close = xhtml.find('>', at);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = xhtml.substr(at, close - at + 1);
        at = close + 1;
        if (tag.starts_with("<page ") || tag == "<page>") {
            pages.emplace_back();
            line = nullptr;
        } else if ((tag.starts_with("<line ") || tag == "<line>") && !pages.empty()) {
            PositionedLine placed;
            // The source counts 72 points to the inch: yMin="36" becomes 0.5.
            placed.down = attribute(tag, "yMin") / 72.0;
            placed.across = attribute(tag, "xMin") / 72.0;
            pages.back().lines.push_back(std::move(placed));
            // Points into the vector just grown. Another push_back may move its elements, so the
            // pointer must be set anew after each one.
            line = &pages.back().lines.back();
        } else if (tag == "</line>") {
            line = nullptr;
        } else if ((tag.starts_with("<word ") || tag == "<word>") && line) {
            const std::size_t end = xhtml.find("</word>", at);
            if (end == std::string_view::npos)
                break;
            const std::string word = unescape(xhtml.substr(at, end - at));
            if (!line->text.empty())
                line->text += ' ';
            line->text += word;
            // Leaves the position on "</word>", which the next round reads as a tag that matches
            // no branch.
            at = end;
        }
    }
    // Done at the end because a line's text is known only after its words; removing lines earlier
    // would also upset the pointer to the current line.
    for (PositionedPage& page : pages)
        std::erase_if(page.lines, [](const PositionedLine& placed) { return is_blank_line(placed.text); });
    return pages;
}

// Pages pair with images by index; an image beyond the end of texts gets no text records, and
// texts beyond the last image are not written. A false return can leave a partly written file
// behind.
bool write_page_stream(const std::vector<std::string>& png_files, const std::vector<PositionedPage>* texts,
    const std::string& out_path)
{
    File out(std::fopen(out_path.c_str(), "wb"));
    if (!out)
        return false;
    for (std::size_t page = 0; page < png_files.size(); ++page) {
        if (texts && page < texts->size())
            for (const PositionedLine& placed : (*texts)[page].lines) {
                const std::string record = itext_record(placed.down, placed.across, placed.text);
                if (std::fwrite(record.data(), 1, record.size(), out.get()) != record.size())
                    return false;
            }
        File png(std::fopen(png_files[page].c_str(), "rb"));
        if (!png || std::fseek(png.get(), 0, SEEK_END) != 0)
            return false;
        // The size goes into the record ahead of the data, so it is measured first and the file
        // wound back. An image of 1234 bytes is announced as png(1234).
        const long size = std::ftell(png.get());
        if (size < 0 || std::fseek(png.get(), 0, SEEK_SET) != 0)
            return false;
        if (std::fprintf(out.get(), "png(%ld)\n", size) < 0 || copy_bytes(png.get(), out.get(), size) != 0
            || std::fputs("formfeed()\n", out.get()) < 0)
            return false;
    }
    return std::fflush(out.get()) == 0;
}
