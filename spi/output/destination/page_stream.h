// The form-language page stream that PostScript and PDF jobs become on their way to a COLD
// loader: per page, its text lines as itext records, "png(<bytes>)" and a line feed, the
// page image's PNG bytes, then "formfeed()" and a line feed.
//
//   write_page_stream(pngs, nullptr, "pages.v");          // the images alone
//   merge_page_stream("pages.v", "text.txt", job_file);   // with the text lines of each page
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One itext record: "itext(<down>,<across>,\"<text>\")\n" with the positions as "%f". A
// double quote in the text becomes "+chr(34)+" between closing and opening quotes; a form
// feed becomes '+'.
std::string itext_record(double down, double across, std::string_view text);

// Merges the page stream with a text file whose pages are separated by form feeds: before
// each png( record, that page's non-blank text lines as itext records, one 0.1667 inch
// below the other (blank lines too take their place). The job file is written anew.
// 0 ok; 1, 2 or 3 when the page stream, the text or the job file cannot be opened; 5 when a
// png( record promises more bytes than the stream holds; 6 when the job file cannot be
// written. Each failure also writes its "ERROR: ..." line to standard error.
int merge_page_stream(const std::string& page_stream, const std::string& text, const std::string& job);

// A line of page text at its place, in inches from the page's top left.
struct PositionedLine {
    double down = 0;
    double across = 0;
    std::string text;
};
struct PositionedPage {
    std::vector<PositionedLine> lines;
};

// The pages of pdftotext's -bbox-layout output: every <line> with its words joined by
// blanks, at the line's top left corner (the output's points turned into inches).
std::vector<PositionedPage> read_positioned_text(std::string_view xhtml);

// Writes the page stream of the PNG files, with each page's positioned lines (when texts is
// given) before its png( record. false when a file cannot be read or the stream written.
bool write_page_stream(const std::vector<std::string>& png_files, const std::vector<PositionedPage>* texts,
    const std::string& out);
