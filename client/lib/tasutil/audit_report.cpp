// The audit statistics report: the documents of the cabinet's audit summary within the
// caller's ranges of last access and access frequency, with their last access, last user,
// access count and description (custom fields when the cabinet defines them), and with the
// history flag every audit transaction of each document, newest first.
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"
#include "spi/search/custom_search.h"

#include <array>

using namespace report_requests;

namespace {

constexpr const char* source = "auditrpt";
constexpr int audit_setups_by_cabinet = 10024;
constexpr int audit_summaries_by_key = 10026;
constexpr int audit_trail_by_document = 10028;
// Audit id, document id and sequence as the trail's key holds them.
constexpr int audit_document_key_bytes = 20;
constexpr const char* application_code = "kx";

// A sort order outside 0 to 6, such as the -1 that the report starts from before it asks the
// server, gives "Unknown".
const char* sort_name(int sort)
{
    switch (sort) {
    case 0:
        return "Document ID";
    case 1:
        return "Document Date";
    case 2:
        return "Document Description";
    case 3:
        return "Folder ID";
    case 4:
        return "Folder Description";
    case 5:
        return "Last Access Date";
    case 6:
        return "Access Frequency";
    default:
        return "Unknown";
    }
}

// An unlisted letter gives an empty word, so its transaction still gets a history line, with only
// the action column blank.
const char* action_word(char letter)
{
    switch (letter) {
    case 'A':
        return "Archive";
    case 'C':
        return "Create";
    case 'D':
        return "Delete";
    case 'F':
        return "Fax";
    case 'M':
        return "Modify";
    case 'P':
        return "Print";
    case 'V':
        return "View";
    default:
        return "";
    }
}

// The cabinet's audit id, when it has an audit setup.
std::optional<std::int16_t> audit_id(const cab_t& cabinet)
{
    // The four fields set here are the lookup key. The read then fills the rest of the same
    // record, including the audit id in ausetup_short1. Any read error counts as having no audit
    // setup.
    ausetup_t setup;
    setup.ausetup_text1 = application_code;
    setup.ausetup_text2 = cabinet.cab_cabid.view();
    setup.ausetup_short2 = cabinet.cab_cabno;
    setup.ausetup_ch = 'D';
    if (read_record(audit_setups_by_cabinet, setup) != 0)
        return std::nullopt;
    return setup.ausetup_short1;
}

// "label: value " for each custom field of the document.
std::string custom_description(const doc_t& document)
{
    // When the count cannot be had, the result is an empty string. The report therefore passes on
    // a present but empty description, unlike the nullopt it uses for an unreadable document.
    std::int32_t count = 0;
    if (IuCustomFieldCount(documents_table, &document, &count) != 0)
        return {};
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Both buffers are zeroed afresh for each field, so no text from the field before can show
        // up in this one. A field without a label contributes only its value and the space after
        // it.
        std::array<char, 256> label {}, value {};
        IuCustomFieldLabel(documents_table, &document, i, label.data(), static_cast<int>(label.size()));
        IuCustomFieldValue(documents_table, &document, i, value.data(), static_cast<int>(value.size()));
        if (label[0] != '\0')
            text += std::string(label.data()) + ": ";
        text += std::string(value.data()) + " ";
    }
    return text;
}

} // namespace

// The server fills the list from the ranges. Each selected entry is then joined here with its
// audit summary, its document record and, if asked for, its audit trail. Summary and trail hang on
// the cabinet's audit id, while the listing of the documents does not.
ErrorWord IuAuditStatReport(std::int16_t list, KelDate date_from, KelDate date_to, const char* user,
    std::int16_t frequency_from, std::int16_t frequency_to, int history, int descriptions, std::string* path)
{
    TextReportLayout report(source, "Audit Statistics Report");
    if (ErrorWord error = report.open(path, __LINE__))
        return error;
    const cab_t cabinet = IuGetCurrentCab();
    const bool custom = IuCustomSearchOpen(cabinet) == 0;
    // The destructor runs on every way out, including errors and a cancel in the middle of the
    // loop, so the custom search is closed exactly when its opening succeeded.
    struct CustomClose {
        bool open;
        ~CustomClose()
        {
            if (open)
                IuCustomSearchClose();
        }
    } custom_close {custom};

    std::string user_text = user ? user : "";
    if (ErrorWord error = api_send(KelGetServerKel(), SvrAuditList,
            {list, &user_text, date_from, date_to, frequency_from, frequency_to})) {
        report.close();
        return error;
    }
    // The list was filled here: every document of it is reported.
    api_send(KelGetServerKel(), SvrListSelectAll, {list});
    const std::optional<std::int16_t> audit = audit_id(cabinet);

    // The -1 stays in place if the request leaves it untouched, and the heading then says the
    // order is unknown.
    std::int32_t sort = -1;
    api_send(KelGetServerKel(), SvrListSortOrder, {list, &sort});
    // A zero date and a negative frequency mean an open end. Frequencies -1 to 5 print as "Begin -
    // 5", while 0 is a real bound and prints as "0". The temporary strings behind c_str() live
    // until the whole statement ends, so the pointers hold while the lines are built.
    report.set_first_page_lines({
        report_line("Last Access Date: %s", date_from ? long_date(date_from).c_str() : "Begin")
            + report_line(" - %s", date_to ? long_date(date_to).c_str() : "End"),
        report_line("Last Access User: %s", user_text.c_str()),
        report_line("Access Frequency: %s",
            frequency_from < 0 ? "Begin" : std::to_string(frequency_from).c_str())
            + report_line(" - %s", frequency_to < 0 ? "End" : std::to_string(frequency_to).c_str()),
        report_line("Sorted By: %s", sort_name(sort)),
        "",
    });
    // These widths must agree with the prefix of the document lines: 18+2+11+2+9+1+5+2 here and
    // 18+2+10+3+8+2+5+2 there both come to 50, where the description column begins. That column is
    // 30 wide, which makes a line of 80.
    std::vector<std::string> headings {report_line("%-18.18s  %-11.11s  %-9.9s %5s  %-30.30s", "Document ID",
        "Last Access", "Last User", "Freq", descriptions ? "Description" : "")};
    if (history)
        headings.push_back(report_line("%-18.18s  %-10.10s  %-5.5s  %-8.8s  %-7.7s", "", "   Date", "Time", "User", "Action"));
    report.set_headings(std::move(headings));
    report.header();

    int written = 0;
    IDocument element;
    // The loop has no step of its own. Position goes to next_selected by reference, and any
    // nonzero answer ends the loop.
    for (std::int32_t position = 0; next_selected(list, element, position) == 0;) {
        if (ErrorWord stop = report.check_cancel())
            return stop;
        // Without an audit id or a readable summary the record stays empty, and the document is
        // still listed and counted.
        ausum_t summary;
        if (audit) {
            summary.ausum_short1 = *audit;
            summary.ausum_text1 = element.docid.view();
            summary.ausum_short2 = element.docseq;
            if (read_record(audit_summaries_by_key, summary) != 0)
                summary = ausum_t {};
        }
        const std::string prefix = report_line("%-18.18s  %-10.10s   %-8.8s  %5d  ",
            report_identifier(element.docid.view(), element.docseq).c_str(),
            long_date(summary.ausum_long1).c_str(), summary.ausum_text2.str().c_str(), summary.ausum_short3);
        // Stays nullopt when descriptions are off or the document record cannot be read. Otherwise
        // the custom fields take the place of the stored text whenever the custom search is open.
        std::optional<std::string> description;
        if (descriptions) {
            doc_t document;
            document.doc_docid = element.docid.view();
            document.doc_docseq = element.docseq;
            std::optional<std::string> stored;
            if (read_record(documents_by_key, document, &stored) == 0)
                description = custom ? custom_description(document) : stored;
        }
        report.wrapped(prefix, description);
        ++written;

        if (history && audit) {
            autrans_t entry;
            entry.autrans_short1 = *audit;
            entry.autrans_text1 = element.docid.view();
            entry.autrans_short2 = element.docseq;
            // The walk starts at the last trail record that shares the key's first 20 bytes and
            // steps backwards. The entry is also the cursor: each SvrRecPrev goes on from the
            // record the call before left in it, so the loop body must only read it.
            for (ErrorWord error = api_send(KelGetServerKel(), SvrRecLast,
                     {audit_trail_by_document, &entry, audit_document_key_bytes, WireSlot()});
                 error == 0;
                 error = api_send(KelGetServerKel(), SvrRecPrev,
                     {audit_trail_by_document, &entry, audit_document_key_bytes, WireSlot()})) {
                report.line(report_line("%-18.18s  %-10.10s  %-5.5s  %-8.8s  %-7.7s", "",
                    long_date(entry.autrans_long1).c_str(), KelTimeToStr(entry.autrans_long2, "HH:MM").c_str(),
                    entry.autrans_text2.str().c_str(), action_word(entry.autrans_ch)));
            }
        }
    }
    return report.finish({report_line("%d Document(s)", written)});
}
