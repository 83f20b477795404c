// The unassigned document list: the cabinet's documents that belong to no folder, in the
// caller's sort order.
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"

using namespace report_requests;

namespace {

constexpr const char* unassigned_report_source = "unassrpt";

// The same number goes to the server when the list is opened, so these names must stay in step
// with its sort orders; a number without a case prints as Document ID.
const char* sort_name(int sort)
{
    switch (sort) {
    case 1:
        return "Document Date";
    case 2:
        return "Document Description";
    case 3:
        return "Folder ID";
    case 4:
        return "Folder Description";
    case 5:
        return "Audit Date";
    case 6:
        return "Audit Frequency";
    default:
        return "Document ID";
    }
}

} // namespace

ErrorWord IuUnassignedDocumentList(int sort, std::string* path)
{
    TextReportLayout report(unassigned_report_source, "Unassigned Document List");
    if (ErrorWord error = report.open(path, __LINE__))
        return error;
    std::int16_t list = -1;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &list, 1, sort, 0})) {
        report.discard();
        return error;
    }
    // Needed on each way out once the list is open, including the error and cancel returns.
    const auto close_list = [&] { api_send(KelGetServerKel(), SvrListClose, {list}); };
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListUnassigned, {list})) {
        close_list();
        report.discard();
        return error;
    }
    // The loop below visits selected elements only, so the unassigned documents must be selected
    // first.
    api_send(KelGetServerKel(), SvrListSelectAll, {list});

    report.set_first_page_lines({report_line("Sorted by %s", sort_name(sort))});
    report.set_headings({report_line("%-18s  %-10.10s  %4s  %-40.40s", "Document ID", "   Date", "Pgs", "Description")});
    report.header();
    int written = 0;
    IDocument element;
    for (std::int32_t position = 0; next_selected(list, element, position) == 0;) {
        // The layout has already written the cancel line and closed the file, so only the list is
        // left to release; the file is kept.
        if (ErrorWord stop = report.check_cancel()) {
            close_list();
            return stop;
        }
        // The same field widths as the heading, 78 columns in all, keep the values under their
        // titles.
        report.line(report_line("%-18s  %-10.10s  %4hd  %-40.40s",
            report_identifier(element.docid.view(), element.docseq).c_str(), long_date(element.long1).c_str(),
            element.short1, element.text2.str().c_str()));
        ++written;
    }
    close_list();
    // One document prints "Total: 1 Document"; 0 or 2 take the plural.
    return report.finish({report_line("Total: %d Document%s", written, written == 1 ? "" : "s")});
}
