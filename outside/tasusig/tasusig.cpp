/*
 * Selects documents of the current cabinet by id prefix, date and signature state and writes them
 * as quoted CSV. The walk first gathers the whole cabinet into memory; the export then filters
 * that copy, fetching custom fields and page counts from the client library for each document
 * still in play. The text is built completely before the file is touched, so an error on the way
 * returns early and leaves an existing file as it was. The calls work on the library's current
 * cabinet, which the caller must have set and opened beforehand.
 */
#include "outside/tasusig/tasusig.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "client/lib/tasutil/login_state.h"
#include "platform/sys/atomic_file.h"
#include "spi/list/list_walk.h"
#include "spi/search/custom_search.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int documents_by_key = 10037;
constexpr int document_objects = 10036;
constexpr int without_signature = 1;
constexpr int with_signature = 2;
// Not a combination of the two bits above: 4 shares no bit with 1 or 2, so the filter has to
// compare for it separately.
constexpr int every_exception = 4;
constexpr std::string_view invoice_date_label = "Invoice Date";
constexpr int no_custom_search = 261;

struct StoredDocument {
    doc_t record;
    std::string description;
};

// Every document of the current cabinet, in key order; nullopt when the walk fails.
std::optional<std::vector<StoredDocument>> cabinet_documents()
{
    std::vector<StoredDocument> documents;
    doc_t document;
    std::optional<std::string> description;
    ErrorWord walk = api_send(KelGetServerKel(), SvrRecFirst, {documents_by_key, &document, 0, &description});
    while (walk == 0) {
        documents.push_back({document, description.value_or("")});
        // Cleared so that a record that brings no description does not inherit the one before it.
        description.reset();
        walk = api_send(KelGetServerKel(), SvrRecNext, {documents_by_key, &document, 0, &description});
    }
    // Error 105 ends the walk like ERR_END and keeps what was gathered; another error discards it,
    // so a partial list is never exported as if it were complete.
    const int number = KelErrNo(walk);
    if (number != ERR_END && number != 105)
        return std::nullopt;
    return documents;
}

// The document's "Invoice Date" custom field as a date; 0 when it has none that reads.
KelDate invoice_date(const doc_t& document)
{
    std::int32_t count = 0;
    if (IuCustomFieldCount(document_objects, &document, &count) != 0)
        return 0;
    // One buffer serves both label and value: the value overwrites the label once that has
    // matched.
    std::array<char, 256> text {};
    for (int position = 0; position < count; ++position) {
        // A label that cannot be read is passed over like one that differs. The first exact match
        // decides, even if its value then fails to read or is no date.
        if (IuCustomFieldLabel(document_objects, &document, position, text.data(), static_cast<int>(text.size())) != 0
            || invoice_date_label != text.data())
            continue;
        if (IuCustomFieldValue(document_objects, &document, position, text.data(), static_cast<int>(text.size())) != 0)
            return 0;
        return KelStrToDate(text.data());
    }
    return 0;
}

// Doubles each quote inside the value and wraps the whole, so a"b becomes "a""b". Commas and line
// breaks need no further treatment within the quotes.
std::string csv_value(std::string_view value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string csv_line(const std::vector<std::string>& values)
{
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i)
        line += (i ? "," : "") + csv_value(values[i]);
    return line + "\r\n";
}

// The custom fields of the current cabinet's information file. Without a field map for
// custom searches the open answers 261, yet the fields are there.
class CustomFields {
public:
    // Opens the custom search only when the invoice date is wanted. Otherwise available() stays
    // false and the export uses document dates throughout.
    explicit CustomFields(bool wanted)
    {
        if (!wanted)
            return;
        const ErrorWord opened = IuCustomSearchOpen(IuGetCurrentCab());
        open_ = opened == 0;
        available_ = open_ || KelErrNo(opened) == no_custom_search;
    }
    // Error 261 makes the fields available without an open search, so the close depends on open_
    // and not on available_. Copying is deleted because a copy would close the same search twice.
    ~CustomFields()
    {
        if (open_)
            IuCustomSearchClose();
    }
    CustomFields(const CustomFields&) = delete;
    CustomFields& operator=(const CustomFields&) = delete;
    bool available() const { return available_; }

private:
    bool open_ = false;
    bool available_ = false;
};

} // namespace

int IuSignatureCopyExceptionCsv(const char* file, const char* prefix, const char* begin_date,
    const char* end_date, int invoice_date_flag, int exception_mask)
{
    if (!file || !*file)
        return 1;
    // A null date is read as an empty string and refused like one that does not parse. Both ends
    // are inclusive; a begin after the end is no error but yields the header line alone.
    const KelDate begin = KelStrToDate(begin_date ? begin_date : "", "MM/DD/YYYY");
    const KelDate end = KelStrToDate(end_date ? end_date : "", "MM/DD/YYYY");
    if (begin == 0 || end == 0)
        return 1;
    const std::optional<std::vector<StoredDocument>> documents = cabinet_documents();
    if (!documents)
        return 1;
    const std::string_view id_prefix = prefix ? prefix : "";
    const CustomFields fields(invoice_date_flag != 0);

    std::string text = csv_line({"Document", "Sequence", "Date", "Description", "Pages", "Signature Pages", "Status"});
    for (const StoredDocument& document : *documents) {
        const std::string id = document.record.doc_docid.str();
        if (!id.starts_with(id_prefix))
            continue;
        KelDate date = document.record.doc_date;
        if (fields.available())
            if (const KelDate invoiced = invoice_date(document.record); invoiced != 0)
                date = invoiced;
        if (date < begin || date > end)
            continue;
        // Asked only after the prefix and date tests, which spares this call for documents already
        // ruled out.
        std::int32_t signature_pages = 0;
        std::int32_t form_pages = 0;
        int signature_form = 0;
        if (IuPageTypeCounts(id, document.record.doc_docseq, &signature_pages, &form_pages, &signature_form) != 0)
            return 1;
        // Only documents that need a signature can be exceptions.
        if (form_pages == 0 && !signature_form)
            continue;
        const int kind = signature_pages > 0 ? with_signature : without_signature;
        // Mask 3 has both bits and so selects the same as 4, while mask 0 selects nothing.
        if (exception_mask != every_exception && (exception_mask & kind) == 0)
            continue;
        text += csv_line({id, std::to_string(document.record.doc_docseq), KelDateToStr(date), document.description,
            std::to_string(document.record.doc_pgcnt), std::to_string(signature_pages),
            kind == with_signature ? "with signature" : "without signature"});
    }
    return sys::write_file_atomically(file, text, sys::ExistingFile::replace) ? 0 : 1;
}
