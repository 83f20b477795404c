// The common page format of the plain-text reports: a file of pages of at most 58 counted
// lines, each page opened by a header (user, time and date; subject, centred title and page
// number; the report's heading lines), lines written in groups that never straddle a page,
// descriptions wrapped under a prefix, the cancel line and the end marker.
//
//   TextReportLayout report("unassrpt", "Unassigned Document List");
//   if (ErrorWord error = report.open(path, __LINE__)) return error;
//   report.set_headings({report_line("%-18s  %-10.10s", "Document ID", "   Date")});
//   report.header();
//   for (...) {
//       if (ErrorWord stop = report.check_cancel()) return stop;   // file ends with the cancel line
//       report.wrapped(prefix, description);
//   }
//   return report.finish({"Total: 3 Documents"});
#pragma once

#include "api/core/services/errors.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// printf into a string (the report formats are the system's own printf formats).
std::string report_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An identifier as reports print it: "id.seq" when the sequence is not 0, else the id alone.
std::string report_identifier(std::string_view id, int sequence);

class TextReportLayout {
public:
    static constexpr int max_lines = 58;
    static constexpr int wrap_columns = 80;

    // source: the module name errors are recorded under; width: 80 or 132 columns.
    TextReportLayout(std::string_view source, std::string title, int width = 80);
    ~TextReportLayout();
    TextReportLayout(const TextReportLayout&) = delete;
    TextReportLayout& operator=(const TextReportLayout&) = delete;

    // Opens the output: a null path is error 1; an empty one receives a temporary name made
    // from "rpt"; a file that cannot be opened is error 3 with the path. line is the
    // caller's source line for the error place.
    ErrorWord open(std::string* path, int line);
    // The 15-column left field of the header's second line (default: the current cabinet,
    // "name(seq)" when its sequence is not 0).
    void set_subject(std::string subject) { subject_ = std::move(subject); }
    void set_title(std::string title) { title_ = std::move(title); }
    // Lines shown under the header of the first page only, before the headings.
    void set_first_page_lines(std::vector<std::string> lines) { first_page_lines_ = std::move(lines); }
    // Lines shown under every header.
    void set_headings(std::vector<std::string> lines) { headings_ = std::move(lines); }

    // Starts a new page: a form feed before every header but the first.
    void header();
    // Writes a group of lines on one page, starting a new page when they would pass 58.
    void group(const std::vector<std::string>& lines);
    void line(std::string text) { group({std::move(text)}); }
    // The description after a prefix padded to columns (the prefix's own length when
    // negative): wrapped to 80 - columns characters, later pieces indented by columns
    // blanks, one group a piece; the prefix alone without a description; nothing when the
    // prefix field fills the page.
    void wrapped(std::string_view prefix, std::optional<std::string_view> description, int columns = -1);
    // The scan status form: the prefix right-aligned in a field of columns, the text in
    // pieces of columns characters whose continuation lines start after columns blanks; the
    // prefix left-aligned in the field when there is no text.
    void wrapped_right(std::string_view prefix, std::optional<std::string_view> text, int columns);

    // Polls for Cancel with the page number; on Cancel writes the cancel line, closes the
    // file and returns the answer.
    ErrorWord check_cancel();
    // The totals, a blank line and the end marker right-aligned in end_columns; closes the
    // file. 0.
    ErrorWord finish(const std::vector<std::string>& totals, int end_columns = 50);
    // Closes the file (it stays on disk).
    void close();
    // Closes and deletes the file.
    void discard();

    int page() const { return page_; }
    int counted() const { return counted_; }
    std::string_view source() const { return source_; }
    const std::string& path() const { return path_; }

private:
    void write(std::string_view text);

    std::string source_;
    std::string title_;
    int width_ = 80;
    std::string path_;
    std::FILE* file_ = nullptr;
    int page_ = 0;
    int counted_ = 0;
    std::optional<std::string> subject_;
    std::vector<std::string> first_page_lines_;
    std::vector<std::string> headings_;
};

// The current cabinet as the reports' subject: "name(seq)" when its sequence is not 0.
std::string report_cabinet_subject();
