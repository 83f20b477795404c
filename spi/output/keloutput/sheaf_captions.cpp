/*
 * Builds the caption values and the document access letter for a sheaf's page records, asking the
 * server for what the page itself does not hold. Document facts go through document_of(), which
 * remembers one document in a process-wide state; the folder link and access letter join that
 * entry when first wanted. SheafCaptionValues() uses the custom fields while they are open and the
 * standard fields otherwise, escapes the values one by one and quotes the joined result. The page
 * writers call sheaf_documents_reset() first, so a job does not reuse answers of the job before.
 */
#include "spi/output/keloutput/sheaf_captions.h"

#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/dates.h"
#include "spi/search/custom_search.h"

#include <algorithm>
#include <optional>

namespace {

constexpr int document_table = 10037;
constexpr int page_descriptions = 10052;
constexpr int links_by_document = 10045;
constexpr int document_key_bytes = 17;
constexpr int folder_object = 10046;
constexpr int document_object = 10036;
constexpr int page_object = 10051;
constexpr std::size_t escaped_limit = 511;
constexpr std::int32_t output_right = 0x8080;
constexpr int no_record = 279;

// What the last document asked about gave.
struct DocumentFacts {
    std::string docid;
    std::int16_t docseq = 0;
    bool valid = false;
    bool read = false; // its record could be read
    doc_t record;
    std::string description;
    // Unset means not asked yet; a link with empty ids means asked and none found, so the server
    // is not asked again.
    std::optional<fdi_t> link;
    std::optional<std::string> access;
};

struct CaptionState {
    bool active = false;
    DocumentFacts document;
};

CaptionState& caption_state()
{
    static CaptionState captions;
    return captions;
}

// Keeps a description on one line, since a line end inside it would break the record; CR LF
// becomes two spaces.
std::string blanked(std::string text)
{
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The reference points into the shared state, so a call for another document overwrites what it
// shows. A failed read is remembered as well, with read left false, and is not repeated for the
// document's next page.
DocumentFacts& document_of(const std::string& docid, std::int16_t docseq)
{
    DocumentFacts& facts = caption_state().document;
    if (facts.valid && facts.docid == docid && facts.docseq == docseq)
        return facts;
    // Clears the link and access letter too, which would otherwise pass from the previous document
    // to this one.
    facts = DocumentFacts {};
    facts.valid = true;
    facts.docid = docid;
    facts.docseq = docseq;
    doc_t record;
    record.doc_docid = docid;
    record.doc_docseq = docseq;
    std::optional<std::string> description;
    if (api_send(keloutput_server(), SvrRecRead, {document_table, &record, &description}) == 0) {
        facts.read = true;
        facts.record = record;
        facts.description = blanked(description.value_or(""));
    }
    return facts;
}

std::string page_description(const image_t& page)
{
    image_t key = page;
    std::optional<std::string> description;
    if (api_send(keloutput_server(), SvrRecRead, {page_descriptions, &key, &description}) != 0)
        return {};
    return blanked(description.value_or(""));
}

// Fills in the key alone; the other members keep their defaults.
fol_t folder_of(const fdi_t& link)
{
    fol_t folder;
    folder.fol_folid = link.fdi_folid.view();
    folder.fol_folseq = link.fdi_folseq;
    return folder;
}

} // namespace

ErrorWord CaptionFieldsOpen()
{
    CaptionState& s = caption_state();
    // An earlier open is closed first, so that one CaptionFieldsClose() is enough however often
    // this is called.
    if (s.active)
        CaptionFieldsClose();
    const ErrorWord error = IuCustomSearchOpen(KelGetCurrentCab());
    // A cabinet whose custom fields cannot be read prints the standard captions.
    s.active = error == 0;
    return error;
}

void CaptionFieldsClose()
{
    CaptionState& s = caption_state();
    if (s.active)
        IuCustomSearchClose();
    s.active = false;
}

bool CaptionFieldsActive()
{
    return caption_state().active;
}

std::string CaptionFieldList(int table, const void* record)
{
    std::int32_t count = 0;
    if (IuCustomFieldCount(table, record, &count) != 0)
        return {};
    std::string list;
    for (int i = 0; i < count; ++i) {
        char value[192] = {};
        char label[64] = {};
        // Skipped before the separator is added, so an empty field leaves no stray comma: "Client"
        // = "Smith", an empty field and "No" = "12" give "Client: Smith, No: 12".
        if (IuCustomFieldValue(table, record, i, value, sizeof value) != 0 || value[0] == '\0')
            continue;
        IuCustomFieldLabel(table, record, i, label, sizeof label);
        if (!list.empty())
            list += ", ";
        list += std::string(label) + ": " + value;
    }
    return list;
}

std::string CaptionEscape(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const std::size_t needed = c == '=' || c == ',' ? 2 : 1;
        // The limit counts escaped output. With 510 characters written, a comma would make 512, so
        // the loop stops there and the result stays at 510.
        if (out.size() + needed > escaped_limit)
            break;
        out += c;
        if (needed == 2)
            out += c;
    }
    return out;
}

fdi_t sheaf_folder_link(const std::string& docid, std::int16_t docseq)
{
    DocumentFacts& facts = document_of(docid, docseq);
    if (!facts.link) {
        fdi_t link;
        link.fdi_docid = docid;
        link.fdi_docseq = docseq;
        // The link passed in carries the wanted document as the search key and receives the record
        // found. That record can belong to another document, so both ids are compared before it is
        // accepted.
        if (api_send(keloutput_server(), SvrRecFirst, {links_by_document, &link, document_key_bytes, WireSlot()}) != 0
            || link.fdi_docid.view() != docid || link.fdi_docseq != docseq)
            link = fdi_t {};
        facts.link = link;
    }
    return *facts.link;
}

std::string SheafCaptionValues(const image_t& page)
{
    const std::string docid = page.image_docid.str();
    const fdi_t link = sheaf_folder_link(docid, page.image_docseq);
    // The call above has already loaded this same document, so the reference stays valid for the
    // rest of the method.
    const DocumentFacts& facts = document_of(docid, page.image_docseq);
    std::string field;
    if (CaptionFieldsActive()) {
        const fol_t folder = folder_of(link);
        doc_t document = facts.record;
        // When the document could not be read, the remembered record is blank; the key is set here
        // so that the custom fields are still looked up for the right document.
        document.doc_docid = docid;
        document.doc_docseq = page.image_docseq;
        field = "line1=" + CaptionEscape(CaptionFieldList(folder_object, &folder)) + ",";
        field += "line2=" + CaptionEscape(CaptionFieldList(document_object, &document)) + ",";
        field += "line3=" + CaptionEscape(CaptionFieldList(page_object, &page));
    } else {
        field = "folid=" + CaptionEscape(link.fdi_folid.view());
        // Each text is escaped before it is joined, so a single comma or equals sign separates and
        // a doubled one belongs to a value.
        field += ",docid=" + CaptionEscape(docid);
        field += ",docdesc=" + CaptionEscape(facts.description);
        field += ",docdate=" + CaptionEscape(KelDateToStr(facts.record.doc_date, "MM/DD/YYYY"));
        field += ",page=" + std::to_string(page.image_page);
        field += ",pagedesc=" + CaptionEscape(page_description(page));
    }
    return sheaf_text(field);
}

ErrorWord WriteSheafCaption(std::FILE* stream, const image_t& page)
{
    const std::string field = SheafCaptionValues(page);
    if (!stream || std::fwrite(field.data(), 1, field.size(), stream) != field.size())
        return sheaf_write_failed();
    return 0;
}

std::string SheafAccessLetter(const image_t& page)
{
    DocumentFacts& facts = document_of(page.image_docid.str(), page.image_docseq);
    if (!facts.access) {
        // An unreadable document gives no letter, and no permission request is made for it.
        if (!facts.read) {
            facts.access = "";
        } else {
            std::string object_class = "D";
            std::string type = facts.record.doc_sstype.str();
            const ErrorWord error
                = api_send(keloutput_server(), SvrCheckPerm, {&object_class, &type, output_right});
            // Only the "no record" error gives "A"; any other failure, including one of the
            // request itself, counts as a refusal.
            facts.access = error == 0 ? "" : KelErrNo(error) == no_record ? "A" : "D";
        }
    }
    return *facts.access;
}

void sheaf_documents_reset()
{
    caption_state().document = DocumentFacts {};
}
