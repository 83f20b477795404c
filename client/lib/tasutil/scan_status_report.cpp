// The status report of a multiple-document scan: every scanned document with its date,
// page count and description, the descriptions of its pages and, when the scan template
// indexes folders, the folders that hold it. Documents filed in another cabinet are read
// there, and the current cabinet is opened again afterwards.
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/template_rules.h"
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"

using namespace report_requests;

namespace {

constexpr const char* scan_status_report_source = "scanrpt";
constexpr int text_column = 40;

// The name alone is not enough: cabinets of one name are told apart by their number.
bool names_cabinet(const ICabinet& entry, const cab_t& cabinet)
{
    return entry.cabid.view() == cabinet.cab_cabid.view() && entry.cabno == cabinet.cab_cabno;
}

// Empty lines inside the text are kept, but a newline at its end adds none: "a\n\nb\n" gives "a",
// "" and "b". A null text gives no lines.
std::vector<std::string> text_lines(const char* text)
{
    std::vector<std::string> lines;
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// Changes only which cabinet the server connection has open. The client's current cabinet, kept in
// login_state.cpp, is not touched, so the report can still tell where to return.
ErrorWord open_cabinet(std::string_view name, std::int16_t sequence)
{
    cab_t cabinet;
    cabinet.cab_cabid = name;
    cabinet.cab_cabno = sequence;
    return api_send(KelGetServerKel(), SvrOpenCab, {&cabinet});
}

// Closes the connection's cabinet and opens the current one again.
ErrorWord reopen_current(const cab_t& current)
{
    // The result is ignored because no cabinet may be open here, as after a failed open_cabinet.
    api_send(KelGetServerKel(), SvrCloseCab, {});
    cab_t cabinet = current;
    return api_send(KelGetServerKel(), SvrOpenCab, {&cabinet});
}

} // namespace

// Works in three stages: the template decides whether folder lines are printed, a first pass over
// the cabinets decides the column layout, and the main loop prints document by document. The two
// lists run side by side, the second document belonging to the second cabinet entry. A negative
// cabinets means that there is no such list and every document is read in the current cabinet.
ErrorWord IuScanStatusReport(std::int16_t list, std::string* path, const char* text, const ITemplate* scan_template,
    std::int16_t cabinets)
{
    TextReportLayout report(scan_status_report_source, "Scan Multiple Document Status Report");
    if (ErrorWord error = report.open(path, __LINE__))
        return error;
    bool folder_lines = false;
    if (scan_template && !scan_template->text1.view().empty()) {
        // The rules are set up from a copy, which leaves the caller's template unchanged.
        // IuTemplateDone is called only when IuTemplateInit succeeded.
        ITemplate rules = *scan_template;
        if (ErrorWord error = IuTemplateInit(rules)) {
            report.close();
            return error;
        }
        // Only the presence of the rule matters, so no buffer is passed for its text.
        folder_lines = IuTemplateGetRule("FI", nullptr, 0) == 0;
        IuTemplateDone();
    }

    // A copy, not the reference: it stays the cabinet to return to whatever happens to the shared
    // record meanwhile.
    const cab_t current = IuGetCurrentCab();
    bool cabinet_column = false;
    if (cabinets >= 0) {
        ICabinet entry;
        // The layout must be known before the headings are built, so the list is searched ahead of
        // the main loop, with a position of its own. One entry for another cabinet is enough.
        for (std::int32_t position = 0; next_selected(cabinets, entry, position) == 0;)
            if (!names_cabinet(entry, current)) {
                cabinet_column = true;
                break;
            }
    }

    report.set_first_page_lines(text_lines(text));
    std::vector<std::string> headings;
    if (cabinet_column)
        headings.push_back(report_line("%-15.15s %-19.19s %-10.10s  %5s  %-40.40s", "Cabinet", "Document ID",
            "Doc Date", "Pages", "Description"));
    else
        headings.push_back(
            report_line("%-19.19s  %-10.10s  %5s  %-40.40s", "Document ID", "Doc Date", "Pages", "Description"));
    if (folder_lines)
        headings.push_back(report_line("    %-14.14s  %-14.14s  %-40.40s", "", "Folder ID", "Description"));
    report.set_headings(std::move(headings));
    report.header();

    int pages_scanned = 0, documents_created = 0;
    // Lives outside the loop so that each document takes the next cabinet entry instead of the
    // first one again.
    std::int32_t cabinet_position = 0;
    IDocument element;
    for (std::int32_t position = 0; next_selected(list, element, position) == 0;) {
        if (ErrorWord stop = report.check_cancel())
            return stop;
        // Fresh for each document: once the cabinet list has run out, the name stays empty and the
        // current cabinet's name is printed.
        ICabinet entry;
        bool away = false;
        if (cabinets >= 0 && next_selected(cabinets, entry, cabinet_position) == 0 && !names_cabinet(entry, current)) {
            api_send(KelGetServerKel(), SvrCloseCab, {});
            if (ErrorWord error = open_cabinet(entry.cabid.view(), entry.cabno)) {
                // Returns to the current cabinet before giving up. The result is dropped, since
                // the error to report is the one from opening the other cabinet.
                reopen_current(current);
                report.close();
                return error;
            }
            away = true;
        }
        const std::string cabinet_name = cabinets >= 0 && !entry.cabid.view().empty() ? entry.cabid.str()
                                                                                      : current.cab_cabid.str();

        doc_t record;
        record.doc_docid = element.docid.view();
        record.doc_docseq = element.docseq;
        std::optional<std::string> description;
        // A document that cannot be read is neither printed nor counted, but the return to the
        // current cabinet further down still takes place.
        if (read_record(documents_by_key, record, &description) == 0) {
            ++documents_created;
            std::string prefix;
            if (cabinet_column) {
                // Cabinet INVOICES with document A17 and sequence 2 gives "INVOICES A17.2"; with
                // sequence 0 the id is set right in 12 columns.
                const std::string document = record.doc_docseq != 0
                    ? report_line("%-8.15s %s.%hd", cabinet_name.c_str(), record.doc_docid.str().c_str(), record.doc_docseq)
                    : report_line("%-8.15s %12.15s", cabinet_name.c_str(), record.doc_docid.str().c_str());
                // The 34 columns and 2 blanks put the date at offset 36, as the heading does with
                // 15 + 1 + 19 + 1.
                prefix = report_line("%-34.34s  %-10.10s  %5hd  ", document.c_str(), long_date(record.doc_date).c_str(),
                    record.doc_pgcnt);
            } else {
                prefix = report_line("%-19.19s  %-10.10s  %5hd  ",
                    report_identifier(record.doc_docid.view(), record.doc_docseq).c_str(),
                    long_date(record.doc_date).c_str(), record.doc_pgcnt);
            }
            report.wrapped_right(prefix, description, text_column);

            image_t page;
            page.image_docid = record.doc_docid.view();
            page.image_docseq = record.doc_docseq;
            std::optional<std::string> page_text;
            for (ErrorWord error = walk_first(pages_by_key, page, document_key_bytes, &page_text); error == 0;
                 error = walk_next(pages_by_key, page, document_key_bytes, &page_text)) {
                // Counts pages without a description too, though only those with one get a line.
                ++pages_scanned;
                if (page_text && !page_text->empty())
                    report.wrapped_right(report_line("Page %-5hd ", page.image_page), page_text, text_column);
                // Keeps a page that brings no text from being shown with the text of the page
                // before it.
                page_text.reset();
            }

            if (folder_lines) {
                fdi_t link;
                link.fdi_docid = record.doc_docid.view();
                link.fdi_docseq = record.doc_docseq;
                // A document can be filed in several folders, so each link found gives a line of
                // its own. The folder is read into a separate record, which leaves link as the
                // walk needs it.
                for (ErrorWord error = walk_first(links_by_document, link, document_key_bytes, nullptr); error == 0;
                     error = walk_next(links_by_document, link, document_key_bytes, nullptr)) {
                    fol_t folder;
                    folder.fol_folid = link.fdi_folid.view();
                    folder.fol_folseq = link.fdi_folseq;
                    std::optional<std::string> folder_text;
                    // A link whose folder cannot be read is passed over, and the walk goes on with
                    // the next.
                    if (read_record(folders_by_key, folder, &folder_text) != 0)
                        continue;
                    report.wrapped_right(report_line("    %-14.14s  %-14.14s  ", "",
                                             report_identifier(folder.fol_folid.view(), folder.fol_folseq).c_str()),
                        folder_text, text_column);
                }
            }
        }
        // A failure to return to the current cabinet ends the report with its error.
        if (away) {
            if (ErrorWord error = reopen_current(current)) {
                report.close();
                return error;
            }
        }
    }
    // The totals cover the documents that could be read: with five selected and one unreadable,
    // the second line shows 4.
    return report.finish({report_line("Total Number of Pages Scanned:     %d", pages_scanned),
        report_line("Total Number of Documents Created: %d", documents_created)});
}
