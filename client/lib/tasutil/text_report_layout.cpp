/*
 * Builds a plain-text report page by page in one open file. A caller opens the output, sets the
 * headings and then sends lines through group(), which calls header() when no page exists yet or
 * the lines would not fit. The wrapping methods split a description into pieces and send each
 * piece as a one-line group. The page number and the counted lines decide the page breaks, so only
 * header() and the cancel line write past group(). Finishing, cancelling or destroying the object
 * closes the file.
 */
#include "client/lib/tasutil/text_report_layout.h"

#include "api/core/services/dates.h"
#include "api/core/services/user_name.h"
#include "api/forms/render/text_wrap.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/temp_names.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>

namespace {

constexpr std::string_view cancel_line = "REPORT CANCELLED BY USER!!!";
constexpr std::string_view end_marker = "*** END OF REPORT ***";
constexpr int left_field = 15;

// A negative count gives no blanks, so a long title in header() closes the gaps around it instead
// of asking for a huge string.
std::string blanks(int count)
{
    return std::string(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

// Trailing blanks, tabs and line breaks removed.
std::string_view trimmed_end(std::string_view text)
{
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The pieces of a text of at most width characters each, tabs made blanks.
std::vector<std::string> wrap_pieces(std::string_view text, int width)
{
    std::vector<std::string> pieces;
    std::string piece;
    // KelWrap keeps its place between calls: the first call passes the text, the later ones
    // nullopt to continue it, until a nonzero answer ends the loop. The reset then drops that
    // place before another text is wrapped.
    for (ErrorWord word = KelWrap(piece, text, width); word == 0;
         word = KelWrap(piece, std::nullopt, width)) {
        std::replace(piece.begin(), piece.end(), '\t', ' ');
        pieces.push_back(piece);
    }
    text_wrap_reset();
    return pieces;
}

} // namespace

std::string report_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (size > 0) {
        // One extra byte takes the terminator vsnprintf writes; the second resize drops it again.
        out.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(size));
    }
    va_end(again);
    return out;
}

std::string report_identifier(std::string_view id, int sequence)
{
    std::string out(id);
    if (sequence != 0)
        out += "." + std::to_string(static_cast<short>(sequence));
    return out;
}

std::string report_cabinet_subject()
{
    const cab_t& cabinet = IuGetCurrentCab();
    return report_identifier(cabinet.cab_cabid.view(), 0)
        + (cabinet.cab_cabno != 0 ? "(" + std::to_string(cabinet.cab_cabno) + ")" : std::string());
}

TextReportLayout::TextReportLayout(std::string_view source, std::string title, int width)
    : source_(source)
    , title_(std::move(title))
    , width_(width)
{
}

TextReportLayout::~TextReportLayout()
{
    close();
}

ErrorWord TextReportLayout::open(std::string* path, int line)
{
    if (!path)
        return KelErr(source_, line, {}, ERR_MISSING_ARGUMENT);
    if (path->empty()) {
        const std::optional<std::string> name = IuMakeTempName("rpt");
        if (!name)
            return KelErr(source_, line, "rpt", ERR_NO_MEMORY);
        *path = *name;
    }
    // Binary mode: every line ends with a single line feed.
    file_ = std::fopen(path->c_str(), "wb");
    if (!file_)
        return KelErr(source_, line, *path, ERR_FILE_OPEN);
    // Remembered only once the file is open, so after a failed first open discard() has no path to
    // delete.
    path_ = *path;
    page_ = 0;
    counted_ = 0;
    return 0;
}

void TextReportLayout::write(std::string_view text)
{
    // Without an open file the text is dropped, so lines sent after a close do no harm.
    if (file_)
        std::fwrite(text.data(), 1, text.size(), file_);
}

void TextReportLayout::header()
{
    if (page_ > 0)
        write("\f");
    ++page_;
    const std::string when = KelTimeToStr(KelSysTime(), "HH:MM") + "  " + KelDateToStr(KelSysDate(), "MM/DD/YYYY");
    const std::string user = KelCuserid().substr(0, left_field);
    std::string text = report_line("%-*s", left_field, user.c_str());
    // At width 80 a 17-character time and date gets 80 - 15 - 17 = 48 blanks and ends in the last
    // column.
    text += blanks(width_ - left_field - static_cast<int>(when.size())) + when + "\n";

    const std::string subject = subject_ ? *subject_ : report_cabinet_subject();
    const int title_length = static_cast<int>(title_.size());
    text += report_line("%-*.*s", left_field, left_field, subject.c_str());
    // For a 24-character title at width 80 this gives 28 - 15 = 13 blanks before it and 28 - 10 =
    // 18 after it, and the 10-character page field ends in column 80. The + 1 in the second gap
    // takes up the odd column when the title cannot be centred exactly.
    text += blanks((width_ - title_length) / 2 - left_field) + title_;
    text += blanks((width_ + 1 - title_length) / 2 - 10) + report_line("Page: %4d", page_) + "\n\n";
    // The user line, the title line and the blank line after it; the blank line that closes the
    // header is not counted.
    int lines = 3;
    if (page_ == 1)
        for (const std::string& each : first_page_lines_) {
            text += each + "\n";
            ++lines;
        }
    for (const std::string& each : headings_) {
        text += each + "\n";
        ++lines;
    }
    text += "\n";
    write(text);
    counted_ = lines;
}

void TextReportLayout::group(const std::vector<std::string>& lines)
{
    const int n = static_cast<int>(lines.size());
    // With 57 lines counted, one more line fits, but a group of two moves whole to a new page. A
    // group longer than a page is still written in one piece after its header. Each element counts
    // as one line, so it must not contain a line feed.
    if (page_ == 0 || counted_ + n > max_lines)
        header();
    counted_ += n;
    std::string text;
    for (const std::string& each : lines)
        text += each + "\n";
    write(text);
}

void TextReportLayout::wrapped(std::string_view prefix, std::optional<std::string_view> description, int columns)
{
    const int p = columns < 0 ? static_cast<int>(prefix.size()) : columns;
    if (p >= width_)
        return;
    // The precision stops printf at the end of the view, which need not be terminated. A prefix
    // longer than p is not cut and pushes the first piece to the right.
    const std::string head = report_line("%-*.*s", p, static_cast<int>(prefix.size()), prefix.data());
    const std::string_view text = trimmed_end(description.value_or(std::string_view()));
    // Counted from 80 even on a 132-column page: a prefix field of 20 leaves 60 characters for
    // each piece.
    const int width = wrap_columns - p;
    if (text.empty() || width < 1) {
        line(head);
        return;
    }
    const std::vector<std::string> pieces = wrap_pieces(text, width);
    if (pieces.empty()) {
        line(head);
        return;
    }
    line(head + pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i)
        line(blanks(p) + pieces[i]);
}

void TextReportLayout::wrapped_right(std::string_view prefix, std::optional<std::string_view> text, int columns)
{
    const int length = static_cast<int>(prefix.size());
    const std::string_view body = trimmed_end(text.value_or(std::string_view()));
    const std::vector<std::string> pieces = body.empty() ? std::vector<std::string>() : wrap_pieces(body, columns);
    if (pieces.empty()) {
        line(report_line("%-*.*s", columns, length, prefix.data()));
        return;
    }
    // columns serves as both the prefix field and the piece width, so a value of 40 puts the text
    // in columns 41 to 80.
    line(report_line("%*.*s", columns, length, prefix.data()) + pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i)
        line(blanks(columns) + pieces[i]);
}

ErrorWord TextReportLayout::check_cancel()
{
    const ErrorWord stop = IuCheckCancelReport(page_);
    if (stop == 0)
        return 0;
    // Written directly, so the cancel line never starts a new page.
    write(std::string(cancel_line) + "\n");
    close();
    return stop;
}

ErrorWord TextReportLayout::finish(const std::vector<std::string>& totals, int end_columns)
{
    if (!totals.empty())
        group(totals);
    // The blank line and the marker form one group and stay together, though a page break may
    // separate them from the totals.
    group({"", report_line("%*s", end_columns, std::string(end_marker).c_str())});
    close();
    return 0;
}

void TextReportLayout::close()
{
    if (file_) {
        std::fclose(file_);
        // Clearing the pointer lets close() run again, as the destructor does after finish().
        file_ = nullptr;
    }
}

void TextReportLayout::discard()
{
    close();
    if (!path_.empty()) {
        // The error_code form does not throw when the file is already gone.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}
