// The folder and document contents lists: each selected folder or document with its date,
// count and description, a folder's documents, and with the pages flag each document's
// pages with their descriptions.
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"

using namespace report_requests;

namespace {

constexpr const char* contents_reports_source = "folrpt";
constexpr int description_indent = 5;
constexpr int folder_document_indent = 10;

// The front bit wins when both are set. "(Back) " carries a trailing space to match the seven
// characters of "(Front)", which keeps the descriptions after them aligned.
const char* side_text(char flags)
{
    if (flags & 0x10)
        return "(Front)";
    if (flags & 0x20)
        return "(Back) ";
    return "";
}

// Walks the page records that share the document's key prefix. The page record is both result and
// cursor, so it must not be changed between walk_first and walk_next.
void write_pages(TextReportLayout& report, const doc_t& document, int indent)
{
    image_t page;
    page.image_docid = document.doc_docid.view();
    page.image_docseq = document.doc_docseq;
    std::optional<std::string> text;
    for (ErrorWord error = walk_first(pages_by_key, page, document_key_bytes, &text); error == 0;
         error = walk_next(pages_by_key, page, document_key_bytes, &text)) {
        // The %*s with an empty string prints as many spaces as indent says: 5 under a document
        // list, 10 under a folder's document.
        const std::string prefix
            = report_line("%*sPage: %-5hd %s ", indent, "", page.image_page, side_text(page.image_comp));
        report.wrapped(prefix, text);
        // Cleared after each page so that a page without a description cannot print the one before
        // it.
        text.reset();
    }
}

// The document's record and description; false when it cannot be read.
bool read_document(std::string_view id, std::int16_t sequence, doc_t& record, std::optional<std::string>& text)
{
    // Both outputs are emptied before the read, so a caller that reuses its variables never sees
    // parts of an earlier document.
    record = doc_t {};
    record.doc_docid = id;
    record.doc_docseq = sequence;
    text.reset();
    return read_record(documents_by_key, record, &text) == 0;
}

// Only 1 is singular, so an empty selection reads "0 Documents".
const char* plural(int count)
{
    return count == 1 ? "" : "s";
}

} // namespace

ErrorWord IuDocumentContentsList(std::int16_t list, int pages, std::string* path)
{
    TextReportLayout report(contents_reports_source, report_line("%sContents List", "Document "));
    if (ErrorWord error = report.open(path, __LINE__))
        return error;
    report.header();
    IDocument element;
    for (std::int32_t position = 0; next_selected(list, element, position) == 0;) {
        if (ErrorWord stop = report.check_cancel())
            return stop;
        doc_t record;
        std::optional<std::string> text;
        // A document whose record cannot be read is left out, and the report goes on with the next
        // one.
        if (!read_document(element.docid.view(), element.docseq, record, text))
            continue;
        report.line(report_line("Document ID: %s    Date: %-10.10s    No. of Pages: %hd",
            report_identifier(record.doc_docid.view(), record.doc_docseq).c_str(), long_date(record.doc_date).c_str(),
            record.doc_pgcnt));
        report.wrapped("", text, description_indent);
        if (pages)
            write_pages(report, record, description_indent);
    }
    // The total is taken from the list's selection, not from a count of the entries written.
    const int count = selected_count(list);
    return report.finish({report_line("Total: %d Document%s", count, plural(count))});
}

// Three levels are nested here: selected folders, the documents linked to each, and optionally
// their pages. Descriptions and pages are indented by 5 below a folder or a listed document, and
// by 10 below a folder's document, whose own line starts with five spaces.
ErrorWord IuFolderContentsList(std::int16_t list, int pages, std::string* path)
{
    TextReportLayout report(contents_reports_source, report_line("%sContents List", "Folder "));
    if (ErrorWord error = report.open(path, __LINE__))
        return error;
    report.header();
    IFolder element;
    bool first = true;
    for (std::int32_t position = 0; next_selected(list, element, position) == 0;) {
        // Cancel is polled once per folder, so a folder that has been started is written with all
        // its documents before the next poll.
        if (ErrorWord stop = report.check_cancel())
            return stop;
        fol_t folder;
        folder.fol_folid = element.folid.view();
        folder.fol_folseq = element.folseq;
        std::optional<std::string> text;
        if (read_record(folders_by_key, folder, &text) != 0)
            continue;
        // The rule goes between folders, never above the first. The flag is cleared only after a
        // folder has been read, so unreadable folders at the start do not bring a rule to the top.
        if (!first)
            report.group({std::string(80, '_'), ""});
        first = false;
        report.line(report_line("Folder ID: %s    Date: %-10.10s    No. of Documents: %d",
            report_identifier(folder.fol_folid.view(), folder.fol_folseq).c_str(), long_date(folder.fol_date).c_str(),
            folder.fol_doccnt));
        report.wrapped("", text, description_indent);

        fdi_t link;
        link.fdi_folid = folder.fol_folid.view();
        link.fdi_folseq = folder.fol_folseq;
        // Follows the link records that share the folder's key prefix. The continue for an
        // unreadable document still runs the walk_next in the loop header, so one missing document
        // does not end the folder.
        for (ErrorWord error = walk_first(links_by_folder, link, folder_key_bytes, nullptr); error == 0;
             error = walk_next(links_by_folder, link, folder_key_bytes, nullptr)) {
            doc_t record;
            std::optional<std::string> description;
            if (!read_document(link.fdi_docid.view(), link.fdi_docseq, record, description))
                continue;
            report.line(report_line("     Document ID: %s    Date: %-10.10s    No. of Pages: %hd",
                report_identifier(record.doc_docid.view(), record.doc_docseq).c_str(),
                long_date(record.doc_date).c_str(), record.doc_pgcnt));
            report.wrapped("", description, folder_document_indent);
            if (pages)
                write_pages(report, record, folder_document_indent);
        }
    }
    const int count = selected_count(list);
    return report.finish({report_line("Total: %d Folder%s", count, plural(count))});
}
