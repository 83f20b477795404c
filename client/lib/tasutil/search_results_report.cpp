// The search results list: the selected folders, documents and pages of the three result
// lists, each section under its own header, with their descriptions.
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"

using namespace report_requests;

namespace {

// Writes a report of up to three sections, for folders, documents and pages, into one layout
// object that is opened first and finished last. Each section walks the selected elements of its
// list, asks description_of for the stored record and its text, and prints one row whose fixed
// columns form a prefix to the wrapped description. Columns the record may leave unset fall back
// on values held in the list element. A section closes with its own total, and a cancel or a
// failed open ends the whole report early.
constexpr const char* search_results_report_source = "srchrpt";

const char* plural(int count)
{
    return count == 1 ? "" : "s";
}

const char* page_type_word(char type)
{
    switch (type) {
    case 'T':
        return "Scan";
    case 'J':
        return "Pict";
    case 'C':
        return "Form";
    case 'F':
        return "FormX";
    case 'M':
        return "FormD";
    case 'A':
        return "Text";
    default:
        return "???";
    }
}

char side_mark(char flags)
{
    // The front bit is tested first, so flags with both bits set, 0x30, give 'F'.
    if (flags & 0x10)
        return 'F';
    if (flags & 0x20)
        return 'B';
    return ' ';
}

// The plain record behind an element and its description; nullopt without one.
template <class Element, class Record>
std::optional<std::string> description_of(int list_type, Element& element, Record& record, int table)
{
    // Two steps: the list element is turned into a record, then read_record is given that record
    // and fetches the text. A failure in either yields nullopt, which the callers still print as a
    // row.
    if (api_send(KelGetServerKel(), SvrObjectToRecord, {list_type, &element, &record}) != 0)
        return std::nullopt;
    std::optional<std::string> text;
    if (read_record(table, record, &text) != 0)
        return std::nullopt;
    return text;
}

} // namespace

ErrorWord IuSearchResultsList(std::int16_t folders, std::int16_t documents, std::int16_t pages, std::string* path)
{
    TextReportLayout report(search_results_report_source, "Search Results List");
    // The current source line number is handed to open, so adding or removing lines above changes
    // the number it receives.
    if (ErrorWord error = report.open(path, __LINE__))
        return error;

    // A negative list number means the caller has no such list. That or an empty selection skips
    // the section with its headings and total.
    if (folders >= 0 && selected_count(folders) > 0) {
        report.set_headings({report_line("%-18s  %-10.10s  %4s  %-40.40s", "Folder ID", "   Date", "Pgs", "Description")});
        report.header();
        int written = 0;
        IFolder element;
        // The loop has no step of its own: it relies on next_selected to move position on, and a
        // nonzero result ends the section.
        for (std::int32_t position = 0; next_selected(folders, element, position) == 0;) {
            // A cancel leaves at once, without the total line and without the call to finish.
            if (ErrorWord stop = report.check_cancel())
                return stop;
            fol_t record;
            const std::optional<std::string> text = description_of(LIST_FOLDERS, element, record, folders_by_key);
            // The record's date wins; a zero date, as when no record was found, falls back on the
            // one in the list element.
            const std::string prefix = report_line("%-18s  %-10.10s  %4hd  ",
                report_identifier(element.folid.view(), element.folseq).c_str(),
                long_date(record.fol_date != 0 ? record.fol_date : element.long2).c_str(),
                static_cast<short>(record.fol_doccnt));
            report.wrapped(prefix, text);
            ++written;
        }
        // The count covers rows written, including those without a description. One row gives
        // "Total: 1 Folder", two give "Total: 2 Folders".
        report.line(report_line("Total: %d Folder%s", written, plural(written)));
    }

    if (documents >= 0 && selected_count(documents) > 0) {
        report.set_headings({report_line("%-18s  %-10.10s  %4s  %-40.40s", "Document ID", "   Date", "Pgs", "Description")});
        report.header();
        int written = 0;
        IDocument element;
        for (std::int32_t position = 0; next_selected(documents, element, position) == 0;) {
            if (ErrorWord stop = report.check_cancel())
                return stop;
            doc_t record;
            const std::optional<std::string> text = description_of(LIST_DOCUMENTS, element, record, documents_by_key);
            // An empty document id in the record shows that it was not filled, so the page count
            // then comes from the list element.
            const std::string prefix = report_line("%-18s  %-10.10s  %4hd  ",
                report_identifier(element.docid.view(), element.docseq).c_str(),
                long_date(record.doc_date != 0 ? record.doc_date : element.long1).c_str(),
                record.doc_docid.view().empty() ? element.short1 : record.doc_pgcnt);
            report.wrapped(prefix, text);
            ++written;
        }
        report.line(report_line("Total: %d Document%s", written, plural(written)));
    }

    if (pages >= 0 && selected_count(pages) > 0) {
        report.set_headings({report_line("%5s  %-18s  %-5s  %-14.14s  %-30.30s", "Page", "Document ID", "Type", "Volume", "Description")});
        report.header();
        int written = 0;
        IPage element;
        for (std::int32_t position = 0; next_selected(pages, element, position) == 0;) {
            if (ErrorWord stop = report.check_cancel())
                return stop;
            image_t record;
            const std::optional<std::string> text = description_of(LIST_PAGES, element, record, pages_by_key);
            // A zero type in the record means it has none to offer, and the element's type is used
            // instead.
            const char type = record.image_type != 0 ? record.image_type : element.page_type;
            // The side bits of element and record are merged, so a mark in either is enough: 0x20
            // in one and 0x10 in the other make 0x30, printed as 'F'.
            const std::string prefix = report_line("%4hd%c  %-18s  %-5s  %-14.14s  ", element.page,
                side_mark(element.ch1 | record.image_comp),
                report_identifier(element.docid.view(), element.docseq).c_str(), page_type_word(type),
                std::string(record.image_volume.view()).c_str());
            report.wrapped(prefix, text);
            ++written;
        }
        report.line(report_line("Total: %d Page%s", written, plural(written)));
    }
    // Reached even when the three sections were skipped; the report then holds no rows.
    return report.finish({});
}
