// The list walk: page filter, flyers and duplex binding over the selected elements of a
// server list; range selection and file import.
#include "spi/list/list_walk.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "outside/kellist/kellist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Lookups and walks over a document's pages go through page_table, while adding and deleting a
// page record go through page_data.
constexpr int page_table = 10052; // pages by document key
constexpr int page_data = 10051;
constexpr int document_table = 10037;
constexpr int page_key_bytes = 17;
constexpr char back_side = 0x20;
constexpr char signature_document_bit = 4;
constexpr std::size_t statement_key_at = 97;
constexpr std::size_t statement_key_size = 15;

ServerHandle* server()
{
    return KelGetServerKel();
}

// Compares without regard to case. The casts to unsigned char are needed because toupper is
// undefined for negative char values.
bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x))
                   == std::toupper(static_cast<unsigned char>(y));
           });
}

// The word counts anywhere in the text and in any case, so "omitted" matches as well. Writing the
// bound as i + 4 <= size keeps texts shorter than four characters out of the loop without an
// unsigned underflow.
bool contains_omit(std::string_view text)
{
    for (std::size_t i = 0; i + 4 <= text.size(); ++i)
        if (same_text(text.substr(i, 4), "OMIT"))
            return true;
    return false;
}

// A fixed text field up to its first NUL.
std::string field(const std::byte* at, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, size));
}

// The page counts of one document, the last one asked for. The entry is usable only while valid is
// set, which count_pages does as its last step, so a count broken off halfway is never served.
struct Counts {
    bool valid = false;
    std::string docid;
    std::int16_t docseq = 0;
    std::int32_t signature = 0;
    std::int32_t form = 0;
    bool signature_form = false;
};

// The state of the one walk the process has at a time. IuListInit fills the settings and the flyer
// list; after that each IuListNextSelected call runs the binding steps, which draw elements from
// next_element, which in turn applies the page filter and slips in the flyers. Because everything
// lives here and not in the caller, starting a second walk ends the first one.
struct Walk {
    // settings
    bool signature_switch = false;
    // For the three bind settings, 0 leaves out pages marked as back sides, 1 adds missing sides
    // and drops duplicates, and other values pass the pages on as they are.
    int ordinary_bind = 0;
    int signature_bind = 0;
    int flyer_bind = 0;
    std::int32_t list_type = -1;
    PageFilterMode mode = 0;
    int flyer_mode = 0;
    // flyers
    std::int16_t flyer_list = -1;
    std::int32_t flyer_count = 0;
    // Only whether this is above zero matters: an element that triggers a flyer is counted a
    // second time when it is fetched again.
    std::int32_t walked = 0;
    std::int32_t next_flyer = 0; // 1-based while inserting, 0 otherwise
    bool ending = false; // the last flyer is being inserted at the end
    std::map<std::int32_t, std::vector<std::byte>> previous; // last element of each kind
    // Answers of is_signature_document, kept for the length of the walk so that each document is
    // read from the server once.
    std::map<std::pair<std::string, std::int16_t>, bool> signature_documents;
    // binding
    int state = 0;
    // The page last handed out, or the side the server made up for it. The binding steps compare
    // current_page with it.
    image_t previous_page;
    int previous_bind = 0;
    image_t current_page;
    int current_bind = 0;
};

Counts& counts()
{
    static Counts c;
    return c;
}

Walk& walk()
{
    static Walk w;
    return w;
}

bool walked_kind(std::int32_t list_type)
{
    return list_type == LIST_PAGES || list_type == LIST_FILES;
}

// The document, sequence and page type letter of a page or file element.
struct ElementKey {
    std::string docid;
    std::int16_t docseq = 0;
    char page_type = 0;
};

// Copies the element into a typed object, since a byte span promises no alignment for IPage or
// IFile. Another list type or an element that is too short gives an empty key, and an empty
// document id passes the page filter.
ElementKey element_key(std::int32_t list_type, std::span<const std::byte> element)
{
    ElementKey key;
    if (list_type == LIST_PAGES && element.size() >= sizeof(IPage)) {
        IPage page;
        std::memcpy(&page, element.data(), sizeof page);
        key = {page.docid.str(), page.docseq, page.page_type};
    } else if (list_type == LIST_FILES && element.size() >= sizeof(IFile)) {
        IFile file;
        std::memcpy(&file, element.data(), sizeof file);
        key = {file.docid.str(), file.docseq, file.page_type};
    }
    return key;
}

// Reads at most 15 characters of the first line of the page's stored file.
ErrorWord begins_with_verify(const image_t& page, bool& verify)
{
    image_t record = page;
    std::string path;
    char temporary = 0;
    if (ErrorWord error = api_send(server(), SvrGetPageFile, {&record, &path, &temporary}))
        return error;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return kel_fail(ERR_FILE_OPEN, path);
    char head[16] = {};
    const std::size_t got = std::fread(head, 1, 15, file);
    std::fclose(file);
    if (temporary)
        std::remove(path.c_str());
    std::string_view line(head, got);
    // A file without a line break keeps all characters read, as find then gives npos. An empty
    // file ends up as an empty line and so not as a verify form.
    line = line.substr(0, line.find('\n'));
    verify = line.starts_with("verify(");
    return 0;
}

// Walks the document's pages and counts them by type, leaving out pages whose text holds OMIT.
// Type T counts as signature; C, F and M count as form, an M only by its page 1. Once one F or M
// file begins with "verify(", the form pages are added to the signature count too: two T, three C
// and one such F give form 4 and signature 6.
ErrorWord count_pages(const std::string& docid, std::int16_t docseq, Counts& result)
{
    result = Counts {};
    result.docid = docid;
    result.docseq = docseq;
    std::int32_t form_pages = 0;
    image_t page;
    page.image_docid = docid;
    page.image_docseq = docseq;
    std::optional<std::string> text;
    ErrorWord error = api_send(server(), SvrRecFirst, {page_table, &page, page_key_bytes, &text});
    while (error == 0) {
        const bool omitted = text && contains_omit(*text);
        if (!omitted) {
            switch (page.image_type) {
            case 'T':
                ++result.signature;
                break;
            case 'C':
                ++form_pages;
                break;
            case 'F':
            case 'M':
                if (page.image_type == 'M' && page.image_page != 1)
                    break;
                // One verify form settles the question for the whole document, so no further page
                // file is fetched after it.
                if (!result.signature_form) {
                    bool verify = false;
                    if (ErrorWord failed = begins_with_verify(page, verify))
                        return failed;
                    result.signature_form = verify;
                }
                ++form_pages;
                break;
            default:
                break;
            }
        }
        // A page that brings no text must not be judged by the text of the page before it.
        text.reset();
        error = api_send(server(), SvrRecNext, {page_table, &page, page_key_bytes, &text});
    }
    // Both codes are the normal end of the pages, so a document without pages counts as zero and
    // is no error.
    if (KelErrNo(error) != ERR_END && KelErrNo(error) != 105)
        return error;
    result.form = form_pages;
    if (result.signature_form)
        result.signature += form_pages;
    result.valid = true;
    return 0;
}

// Flag bit 4 of the document's record, remembered per document.
ErrorWord is_signature_document(const std::string& docid, std::int16_t docseq, bool& yes)
{
    auto& known = walk().signature_documents;
    const auto key = std::make_pair(docid, docseq);
    if (auto found = known.find(key); found != known.end()) {
        yes = found->second;
        return 0;
    }
    doc_t document;
    document.doc_docid = docid;
    document.doc_docseq = docseq;
    // Error 105 is taken as "no" and remembered like any other answer. Other errors go back to the
    // caller and are not remembered, so a later call asks the server again.
    ErrorWord error = api_send(server(), SvrRecRead, {document_table, &document, WireSlot()});
    if (error && KelErrNo(error) != 105)
        return error;
    yes = error == 0 && (document.doc_flag & signature_document_bit) != 0;
    known[key] = yes;
    return 0;
}

// Can be called at any time, also when no flyer list is open. With flyer_count at 0, next_element
// stops looking for places to insert flyers.
void close_flyer()
{
    Walk& w = walk();
    if (w.flyer_list >= 0)
        SpiListClose(w.flyer_list);
    w.flyer_list = -1;
    w.flyer_count = 0;
    w.next_flyer = 0;
}

// Whether the element starts a new statement or document for the flyer; remembers it.
bool starts_new(std::span<const std::byte> element, bool signature_document)
{
    // The field compared depends on the list and the mode. Page lists use the statement key at
    // bytes 97 to 111 in flyer mode 1, and the document id for signature documents or other modes.
    // File lists use the document id in mode 2 or for signature documents; otherwise size stays 0
    // and nothing counts as a change.
    Walk& w = walk();
    std::vector<std::byte>& before = w.previous[w.list_type];
    std::size_t at = 0, size = 0;
    if (w.list_type == LIST_PAGES) {
        if (w.flyer_mode == 1 && !signature_document) {
            at = statement_key_at;
            size = statement_key_size;
        } else {
            at = offsetof(IPage, docid);
            size = 15;
        }
    } else if (w.flyer_mode == 2 || signature_document) {
        at = offsetof(IFile, docid);
        size = 15;
    }
    // The first element of a walk is no change, because the flyer follows a statement and does not
    // lead it.
    const bool first = before.empty();
    bool changed = false;
    if (size != 0 && !first && element.size() >= at + size && before.size() >= at + size)
        changed = !same_text(field(element.data() + at, size), field(before.data() + at, size));
    // Must happen on a change too: the same element is fetched again after the flyer and must then
    // compare as equal, or the flyer would repeat without end.
    before.assign(element.begin(), element.end());
    return changed;
}

// Puts the flyer's next element out.
ErrorWord next_flyer_element(std::span<std::byte> element, int* signature_document, int* flyer)
{
    Walk& w = walk();
    // next_flyer counts from 1 and list positions from 0. Past the last flyer element it returns
    // to 0, which sends next_element back to the caller's list.
    if (ErrorWord error = SpiListGetPos(w.flyer_list, w.next_flyer - 1, element))
        return error;
    if (flyer)
        *flyer = 1;
    if (signature_document)
        *signature_document = 0;
    if (++w.next_flyer > w.flyer_count)
        w.next_flyer = 0;
    return 0;
}

// The element source: the selected elements through the filter, with the flyers.
ErrorWord next_element(std::int16_t list, std::span<std::byte> element, std::int32_t& position,
    int* signature_document, int* flyer)
{
    Walk& w = walk();
    if (flyer)
        *flyer = 0;
    if (signature_document)
        *signature_document = 0;
    // With pages A, A, B of two documents and a flyer of two elements f1 and f2, the walk gives A,
    // A, f1, f2, B, f1, f2.
    const bool flyers = w.flyer_count > 0 && walked_kind(w.list_type);
    // A flyer under way is finished before the list is read again. Its elements do not pass the
    // page filter.
    if (flyers && w.next_flyer > 0)
        return next_flyer_element(element, signature_document, flyer);
    const bool debug = zun_getenv("DEBUG").has_value();
    for (;;) {
        ErrorWord error = SpiListNextSelected(list, element, position);
        if (KelErrNo(error) == ERR_END) {
            // The last statement has no successor to trigger its flyer, so the end of the list
            // does. A walk in which no element passed the filter gets no flyer, and ending keeps
            // this from happening twice.
            if (flyers && w.walked > 0 && !w.ending) {
                w.ending = true;
                w.next_flyer = 1;
                return next_flyer_element(element, signature_document, flyer);
            }
            close_flyer();
            return error;
        }
        if (error)
            return error;
        const ElementKey key = element_key(w.list_type, element);
        // The filter runs only for callers that ask for the signature flag; without that pointer
        // every selected element goes through.
        if (signature_document && walked_kind(w.list_type)) {
            if (debug)
                zun_logerr("SpiListNextSelected(%s)", key.docid.c_str());
            ErrorWord refused = IuPageFilter(key.docid, key.docseq, key.page_type, w.mode);
            // ERR_END from the filter means "leave this page out", not the end of the list. The
            // position must move on here, or the same element would be found again.
            if (KelErrNo(refused) == ERR_END) {
                ++position;
                continue;
            }
            if (refused)
                return refused;
        }
        bool is_signature = false;
        if (w.signature_switch && walked_kind(w.list_type)) {
            if (!key.docid.empty()) {
                if (ErrorWord failed = is_signature_document(key.docid, key.docseq, is_signature))
                    return failed;
            } else if (w.list_type == LIST_FILES && element.size() >= sizeof(IFile)) {
                // A file that belongs to no document has no record to ask, so the lowest bit of
                // its own second field decides.
                IFile file;
                std::memcpy(&file, element.data(), sizeof file);
                is_signature = (file.second & 1) != 0;
            }
        }
        if (signature_document)
            *signature_document = is_signature ? 1 : 0;
        if (flyers) {
            ++w.walked;
            // Returns without advancing the position: the element just read is overwritten by the
            // flyer's first one and is read again when the flyer is through.
            if (starts_new(element, is_signature)) {
                w.next_flyer = 1;
                return next_flyer_element(element, signature_document, flyer);
            }
        }
        ++position;
        return 0;
    }
}

// The page record behind an element; an element that is no page gives an empty record.
ErrorWord page_record(std::span<const std::byte> element, image_t& page)
{
    const Walk& w = walk();
    page = image_t {};
    if (w.list_type == LIST_PAGES && element.size() >= sizeof(IPage)) {
        IPage item;
        std::memcpy(&item, element.data(), sizeof item);
        return api_send(server(), SvrObjectToRecord, {static_cast<std::int32_t>(LIST_PAGES), &item, &page});
    }
    if (w.list_type == LIST_FILES && element.size() >= sizeof(IFile)) {
        IFile item;
        std::memcpy(&item, element.data(), sizeof item);
        // A file outside any document keeps the empty record, which IuListNextSelected then treats
        // as unbound.
        if (item.docid.str().empty())
            return 0;
        return api_send(server(), SvrObjectToRecord, {static_cast<std::int32_t>(LIST_FILES), &item, &page});
    }
    return 0;
}

} // namespace

ErrorWord IuPageTypeCounts(const std::string& docid, std::int16_t docseq,
    std::int32_t* signature_pages, std::int32_t* form_pages, int* signature_form)
{
    // Serves repeated questions about one document from memory, as the filter asks for every page.
    // The counts stay until another document is asked for, a count fails or list_walk_reset runs.
    // Each output pointer may be null.
    Counts& c = counts();
    if (!c.valid || c.docid != docid || c.docseq != docseq) {
        Counts fresh;
        if (ErrorWord error = count_pages(docid, docseq, fresh)) {
            c = Counts {};
            return error;
        }
        c = fresh;
    }
    if (signature_pages)
        *signature_pages = c.signature;
    if (form_pages)
        *form_pages = c.form;
    if (signature_form)
        *signature_form = c.signature_form ? 1 : 0;
    return 0;
}

// Returns 0 for a page to keep and ERR_END for one to leave out; other errors are real failures.
// Mode 0, an unknown mode and an empty document id keep everything.
ErrorWord IuPageFilter(const std::string& docid, std::int16_t docseq, char page_type,
    PageFilterMode mode)
{
    if (mode == 0 || docid.empty())
        return 0;
    if (mode < 1 || mode > 4)
        return 0;
    std::int32_t signature = 0, form = 0;
    int signature_form = 0;
    if (mode >= 2) {
        if (ErrorWord error = IuPageTypeCounts(docid, docseq, &signature, &form, &signature_form))
            return error;
        // Modes 3 and 4 are settled per document into 1 (form pages only) or 2 (T pages, plus form
        // pages if the document has a verify form). In mode 3, one T and three F pages without a
        // verify form compare as 1 < 3 and give mode 1; with a verify form the signature count is
        // 4, so mode 2 applies and all four pages stay.
        if (mode == 3)
            mode = signature < form ? 1 : 2;
        else if (mode == 4)
            mode = signature == 0 ? 1 : 2;
    }
    const bool form_page = page_type == 'C' || page_type == 'F' || page_type == 'M';
    if (mode == 1)
        return form_page ? 0 : kel_fail(ERR_END);
    if (page_type == 'T')
        return 0;
    if (form_page)
        return signature_form ? 0 : kel_fail(ERR_END);
    return kel_fail(ERR_END);
}

ErrorWord IuListInit(int signature_switch, int ordinary_bind, int signature_bind, int flyer_bind,
    std::int16_t list, PageFilterMode mode, const std::string& flyer_docid,
    std::int16_t flyer_docseq, int flyer_mode)
{
    // Has to come before the walk is reset, which would lose the number of the open flyer list.
    close_flyer();
    Walk& w = walk();
    w = Walk {};
    w.signature_switch = signature_switch != 0;
    w.ordinary_bind = ordinary_bind;
    w.signature_bind = signature_bind;
    w.flyer_bind = flyer_bind;
    w.flyer_mode = flyer_mode;
    w.mode = mode;
    if (ErrorWord error = SpiListGetType(list, w.list_type))
        return error;
    std::int32_t position = 0;
    // A null page only resets the binding steps; no element is read, which is why an empty span is
    // enough.
    IuListNextSelected(list, {}, position, nullptr, nullptr, nullptr);
    if (flyer_docid.empty() || !walked_kind(w.list_type))
        return 0;
    std::int16_t flyer = -1;
    if (ErrorWord error = SpiListOpen(w.list_type, flyer, 1, 0, 0))
        return error;
    // The flyer document is put into a one-element document list, and copying that into a list of
    // the walked type yields the flyer's elements. The helper list is closed whether or not the
    // steps succeed.
    std::int16_t documents = -1;
    ErrorWord error = SpiListOpen(LIST_DOCUMENTS, documents, 0, 0, 0);
    if (error == 0) {
        IDocument document;
        document.docid = flyer_docid;
        document.docseq = flyer_docseq;
        error = SpiListAdd(documents, std::as_bytes(std::span(&document, 1)));
        if (error == 0)
            error = SpiListSelectAll(documents);
        if (error == 0)
            error = SpiListCopy(documents, flyer);
        SpiListClose(documents);
    }
    std::int32_t count = 0;
    if (error == 0)
        error = SpiListCount(flyer, count);
    // A flyer document without elements is no error: the walk simply runs without flyers.
    if (error || count == 0) {
        SpiListClose(flyer);
        return error;
    }
    // Set only once the list is filled, so a failure above leaves the walk with no flyer.
    w.flyer_list = flyer;
    w.flyer_count = count;
    return 0;
}

ErrorWord IuListNextSelected(std::int16_t list, std::span<std::byte> element,
    std::int32_t& position, image_t* page, int* signature_document, int* flyer)
{
    // A small state machine, since one element can yield up to three pages: the missing back of
    // the page before, the missing front of this one, then the page itself. Each step sets the
    // next state before it returns, and the following call resumes there with current_page still
    // in place. States 4 and 5 handle the end of the list.
    Walk& w = walk();
    if (!page) {
        w.state = 0;
        w.previous_page = image_t {};
        w.previous_bind = 0;
        w.current_page = image_t {};
        w.current_bind = 0;
        return 0;
    }
    for (;;) {
        switch (w.state) {
        case 0: {
            int is_flyer = 0, is_signature = 0;
            ErrorWord error = next_element(list, element, position,
                signature_document ? &is_signature : nullptr, &is_flyer);
            if (KelErrNo(error) == ERR_END) {
                w.state = 4;
                continue;
            }
            if (error)
                return error;
            if (flyer)
                *flyer = is_flyer;
            if (signature_document)
                *signature_document = is_signature;
            if (ErrorWord failed = page_record(element, w.current_page))
                return failed;
            bool bound_signature = false;
            // Without the caller's flag pointer next_element does not report the signature flag,
            // so it is looked up here to choose the binding.
            if (!is_flyer && w.signature_switch && !signature_document) {
                const ElementKey key = element_key(w.list_type, element);
                if (!key.docid.empty())
                    if (ErrorWord failed = is_signature_document(key.docid, key.docseq, bound_signature))
                        return failed;
            }
            const bool empty = w.current_page.image_docid.str().empty();
            // A record without a document is never bound. Otherwise a flyer takes its own setting
            // first, and signature documents take theirs only while the signature switch is on.
            w.current_bind = empty ? 0
                : is_flyer      ? w.flyer_bind
                : (is_signature || bound_signature) && w.signature_switch ? w.signature_bind
                                                                          : w.ordinary_bind;
            // The state is still 0, so the loop goes straight on to the next element.
            if (w.current_bind == 0 && (w.current_page.image_comp & back_side))
                continue;
            w.state = 1;
            continue;
        }
        case 1:
            w.state = 2;
            if (w.previous_bind == 1) {
                // The server gets a copy, because steps 2 and 3 still need current_page unchanged.
                image_t current = w.current_page;
                if (api_send(server(), SvrBoundMissingBack, {&w.previous_page, &current}) == 0) {
                    *page = w.previous_page;
                    return 0;
                }
            }
            continue;
        case 2:
            w.state = 3;
            if (w.current_bind == 1) {
                image_t current = w.current_page;
                if (api_send(server(), SvrBoundMissingFront, {&w.previous_page, &current}) == 0) {
                    *page = w.previous_page;
                    return 0;
                }
            }
            continue;
        case 3: {
            w.state = 0;
            if (w.current_bind == 1) {
                image_t previous = w.previous_page, current = w.current_page;
                // Any result other than 0 drops the page. State 0 is already set, so the next
                // element follows, and previous_page stays as it was for the next comparison.
                if (api_send(server(), SvrBoundIsNotDup, {&previous, &current}) != 0)
                    continue; // a duplicate
            }
            w.previous_page = w.current_page;
            w.previous_bind = w.current_bind;
            *page = w.current_page;
            return 0;
        }
        case 4:
            w.state = 5;
            // After the last page there is no current page to compare with, so an empty slot goes
            // in its place. State 5 is already set, so this back side is given at most once.
            if (w.previous_bind == 1
                && api_send(server(), SvrBoundMissingBack, {&w.previous_page, WireSlot()}) == 0) {
                *page = w.previous_page;
                if (flyer)
                    *flyer = 0;
                return 0;
            }
            continue;
        case 5:
            // The state stays 5, so further calls keep returning ERR_END until the walk is reset.
            return kel_fail(ERR_END);
        default:
            return kel_fail(1, "The list walk is out of step");
        }
    }
}

// Null deselects everything and an empty text selects everything. Otherwise the text holds page
// numbers and ranges from 1, separated by commas: "2,5-7" selects the list positions 1, 4, 5 and
// 6.
ErrorWord IuListSelectRange(std::int16_t list, const char* text)
{
    if (!text)
        return SpiListDeselectAll(list);
    if (!*text)
        return SpiListSelectAll(list);
    std::int32_t count = 0;
    if (ErrorWord error = SpiListCount(list, count))
        return error;
    ErrorWord result = SpiListDeselectAll(list);
    if (result)
        return result;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string part(rest.substr(0, comma));
        // The npos case needs its own branch: npos + 1 wraps to 0, and the loop would start over
        // with the same text forever.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t dash = part.find('-', part.empty() ? 0 : 1);
        const auto number = [](const std::string& t) {
            return static_cast<std::int32_t>(std::strtol(t.c_str(), nullptr, 10));
        };
        std::int32_t first = number(part.substr(0, dash));
        std::int32_t last = dash == std::string::npos ? first : number(part.substr(dash + 1));
        if (first <= 0)
            first = 1;
        // An open range runs to the end of the list: "8-" in a list of 10 reads its missing end as
        // 0 and selects 8 to 10.
        if (last <= 0)
            last = count;
        if (first > last)
            std::swap(first, last);
        for (std::int32_t at = first; at <= last && at <= count; ++at)
            result = SpiListSelectOne(list, at - 1);
    }
    return result;
}

// Files the selected elements as new pages of one document, numbered from first_page in increments
// of step. On a failure the pages filed so far stay.
ErrorWord IuImportFileList(std::int16_t list, const std::string& docid, std::int16_t docseq,
    std::int16_t first_page, std::int16_t step)
{
    if (docid.empty())
        return kel_fail(6);
    std::int16_t page_number = first_page;
    // Without a first page, numbering goes on after the document's last page: last page 12 and
    // step 2 give 14, and a document without pages starts at step.
    if (page_number <= 0) {
        image_t last;
        last.image_docid = docid;
        last.image_docseq = docseq;
        ErrorWord error = api_send(server(), SvrRecLast, {page_table, &last, page_key_bytes, WireSlot()});
        const std::int16_t after = error == 0 ? last.image_page : 0;
        if (error && KelErrNo(error) != ERR_END && KelErrNo(error) != 105)
            return error;
        page_number = static_cast<std::int16_t>(after + step);
    }
    // From here on every way out must reach the unlock below, so errors in the loop break and do
    // not return.
    if (ErrorWord error = api_send(server(), SvrLock, {}))
        return error;
    ErrorWord result = 0;
    IFile file;
    std::span<std::byte> element(reinterpret_cast<std::byte*>(&file), sizeof file);
    for (std::int32_t position = 0;; ++position) {
        result = SpiListNextSelected(list, element, position);
        if (result == 0)
            result = SpiListGetPos(list, position, element);
        if (result)
            break;
        image_t record;
        record.image_docid = docid;
        record.image_docseq = docseq;
        record.image_page = page_number;
        image_t existing = record;
        if (api_send(server(), SvrRecRead, {page_table, &existing, WireSlot()}) == 0) {
            // Stop before overwriting anything: the pages filed so far stay.
            result = kel_fail(1, "Page " + std::to_string(page_number) + " of document " + docid
                    + " already exists");
            break;
        }
        record.image_type = file.page_type;
        record.image_volume = "*";
        // The record is added before the file is stored, so a failed store has to take the record
        // back.
        if ((result = api_send(server(), SvrRecAdd, {page_data, &record, WireSlot()})))
            break;
        std::string path = file.path.str();
        if ((result = api_send(server(), SvrPutPageFile, {&record, &path}))) {
            // No page may stay without its file.
            api_send(server(), SvrRecDelete, {page_data, &record});
            break;
        }
        page_number = static_cast<std::int16_t>(page_number + step);
    }
    api_send(server(), SvrUnlock, {});
    // ERR_END only says that the selected elements have run out, which is the successful end.
    return KelErrNo(result) == ERR_END ? 0 : result;
}

// Also forgets the page counts, which IuListInit leaves in place.
void list_walk_reset()
{
    walk() = Walk {};
    counts() = Counts {};
}
