/*
 * Walks the selected elements of a list and turns each into a page of a PdfDocument held in
 * memory, which is written to the target in one go at the end. KelListToPDF checks its arguments
 * and hands over to write_list. For each element that calls fetch_entry to find the page's file
 * and document, then IuPageFilter, then page_bytes and read_pdf_page for the contents. Errors
 * travel up as error words, and the first one ends the run, so the target is touched only after
 * every page has been taken in.
 */
#include "outside/kelpdf/kelpdf.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "base/log.h"
#include "outside/kelconv/kelconv.h"
#include "outside/kelconv/page_files.h"
#include "outside/kellist/kellist.h"
#include "outside/kelpdf/document/pdf_document.h"
#include "outside/kelpdf/pdf_page.h"
#include "platform/sys/atomic_file.h"
#include "spi/list/list_walk.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int drawn_page_dpi = 200;

// Logs the text and builds the error word from it. The callers pass their own __LINE__, so the
// word points to the place of the failure and not to this helper.
ErrorWord pdf_failure(int number, const std::string& text, int line)
{
    zun_logerr("kelpdf: %s", text.c_str());
    return KelErr(__FILE__, line, text, number);
}

// One selected element of the list: its page record (when it names a page), its file and
// what is known of its document.
struct Entry {
    std::vector<std::byte> element;
    image_t page;
    char letter = 0;
    std::string file;
    // Its path is set only when the file was reported as temporary; a file that belongs to the
    // list or the user must never be put here.
    kelconv::RemovedFile fetched; // a temporary copy of the page's file
    std::string form_group;
    std::string form_name;
    std::string document; // what tells one document from the next
};

// Fills in the file, letter and document of one element by one of two routes. A file record with a
// path, or without a docid, gets its file from the list itself. A page record, or a file record
// that has only a docid, is first turned into a page record by the server, which then supplies the
// file.
ErrorWord fetch_entry(std::int16_t list, int list_type, std::int32_t position, Entry& entry)
{
    if (list_type == LIST_PAGES) {
        IPage item;
        // The element is raw bytes whose size comes from kellist_record_size, so the copy is
        // limited to the smaller of the two sizes.
        std::memcpy(&item, entry.element.data(), std::min(sizeof item, entry.element.size()));
        if (ErrorWord error
            = api_send(KelGetServerKel(), SvrObjectToRecord, {int(LIST_PAGES), &item, &entry.page}))
            return error;
    } else {
        IFile item;
        std::memcpy(&item, entry.element.data(), std::min(sizeof item, entry.element.size()));
        entry.form_group = item.form_group.view();
        entry.form_name = item.form_name.view();
        if (!item.path.view().empty() || item.docid.view().empty()) {
            char temporary = 0;
            const ErrorWord got = SpiListGetFile(list, position, entry.file, temporary);
            if (KelErrNo(got) == ERR_END && !item.path.view().empty()) {
                // A list that keeps no file for the record: the record names its file.
                entry.file = item.path.view();
                temporary = 0;
            } else if (got) {
                return got;
            }
            if (temporary)
                entry.fetched.path = entry.file;
            entry.letter = item.page_type;
            entry.page.image_docid = item.docid.view();
            entry.page.image_docseq = item.docseq;
            entry.page.image_page = item.page;
            entry.page.image_type = item.page_type;
            // Pages of docid D1 with docseq 2 share the key "D1.2". Without a docid the file path
            // is the key, so each such file counts as a document of its own.
            entry.document = item.docid.view().empty()
                ? entry.file
                : std::string(item.docid.view()) + "." + std::to_string(item.docseq);
            return 0;
        }
        if (ErrorWord error
            = api_send(KelGetServerKel(), SvrObjectToRecord, {int(LIST_FILES), &item, &entry.page}))
            return error;
    }
    entry.letter = entry.page.image_type;
    entry.document = std::string(entry.page.image_docid.view()) + "."
        + std::to_string(entry.page.image_docseq);
    char temporary = 0;
    if (ErrorWord error
        = api_send(KelGetServerKel(), SvrGetPageFile, {&entry.page, &entry.file, &temporary}))
        return error;
    if (temporary)
        entry.fetched.path = entry.file;
    // page_bytes draws these three letters through a form, so the form's name and group must be
    // known before this route returns.
    if (entry.letter == 'C' || entry.letter == 'F' || entry.letter == 'M') {
        std::string version(entry.page.image_volume.view());
        if (ErrorWord error = api_send(KelGetServerKel(), SvrLocalizeForm,
                {entry.page.image_formid, 1, &version, &entry.form_name, &entry.form_group}))
            return error;
    }
    return 0;
}

// The bytes of the page as they go into the PDF: COLD pages drawn through their form, and
// bilevel pages with their annotations burned in when the options ask for prepared pages.
ErrorWord page_bytes(
    const Entry& entry, const PdfListOptions& options, std::vector<std::uint8_t>& bytes)
{
    // Declared outside the branches because the file it names must last until read_whole_file has
    // read it below.
    kelconv::RemovedFile made;
    std::string source = entry.file;
    if (entry.letter == 'C' || entry.letter == 'F' || entry.letter == 'M') {
        if (ErrorWord error = KelTemp(made.path, "pdf"))
            return error;
        ErrorWord status = 0;
        // KelFormToTiff answers 1 for success, unlike the calls around it, where zero means
        // success. Its status word is not passed on; the caller gets ERR_FILE_OPEN.
        if (KelFormToTiff(entry.form_group, entry.form_name, entry.file, entry.letter, 0,
                drawn_page_dpi, 100, made.path, status)
            != 1)
            return pdf_failure(ERR_FILE_OPEN,
                "the COLD page " + entry.file + " cannot be drawn through its form", __LINE__);
        source = made.path;
    } else if (options.prepare_pages && entry.letter == 'T'
        && !entry.page.image_docid.view().empty()) {
        if (ErrorWord error = KelTemp(made.path, "pdf"))
            return error;
        const std::int32_t burn[4] = {-1, -1, -1, 1};
        if (ErrorWord error
            = TasConvertTIFF(entry.file.c_str(), 'T', 0, made.path.c_str(), burn, &entry.page))
            return error;
        source = made.path;
    }
    auto read = kelconv::read_whole_file(source);
    if (!read)
        return pdf_failure(ERR_FILE_OPEN, "the page file " + source + " cannot be read", __LINE__);
    bytes = std::move(*read);
    return 0;
}

ErrorWord write_list(std::int16_t list, const std::string& target, const PdfListOptions& options)
{
    std::int32_t list_type = 0;
    if (ErrorWord error = SpiListGetType(list, list_type))
        return error;
    if (list_type != LIST_PAGES && list_type != LIST_FILES)
        return pdf_failure(ERR_MISSING_ARGUMENT,
            "a list of ListType " + std::to_string(list_type) + " holds no pages", __LINE__);
    const std::size_t element_size = kellist_record_size(list_type);

    kelpdf::PdfDocument pdf;
    std::vector<kelpdf::OutlineEntry> outline;
    std::string last_document;
    int pages = 0;
    // The position given to SpiListNextSelected is also the one fetch_entry uses to ask the list
    // for the element's file, so the two calls must stay in step.
    for (std::int32_t position = 0;; ++position) {
        Entry entry;
        entry.element.resize(element_size);
        const ErrorWord next = SpiListNextSelected(list, entry.element, position);
        if (KelErrNo(next) == ERR_END)
            break;
        if (next)
            return next;
        if (ErrorWord error = fetch_entry(list, list_type, position, entry))
            return error;
        // The filter needs the docid, docseq and letter that fetch_entry fills in, so it can only
        // run after it. ERR_END here means that this page is left out, whereas from
        // SpiListNextSelected it ends the loop.
        const ErrorWord filtered
            = IuPageFilter(std::string(entry.page.image_docid.view()), entry.page.image_docseq,
                entry.letter, static_cast<PageFilterMode>(options.page_filter));
        if (KelErrNo(filtered) == ERR_END)
            continue;
        if (filtered)
            return filtered;
        std::vector<std::uint8_t> bytes;
        if (ErrorWord error = page_bytes(entry, options, bytes))
            return error;
        kelpdf::PdfPage page;
        if (const std::string why = kelpdf::read_pdf_page(bytes, entry.letter, page); !why.empty())
            return pdf_failure(ERR_FILE_OPEN, entry.file + ": " + why, __LINE__);
        const int page_number = pdf.add_page(page);
        ++pages;
        // Only a change from the page before starts an entry: D1, D1, D2 gives entries at the
        // first and third page, while D1, D2, D1 gives three. A null answer still makes an entry,
        // with an empty title.
        if (options.description && entry.document != last_document) {
            const char* title = options.description(entry.element, list_type, "DOC_DESC");
            outline.push_back({std::string(title ? title : "").substr(0, 255), page_number});
        }
        // Pages dropped by the filter never get here, so a document's entry points to its first
        // page that is really in the PDF.
        last_document = entry.document;
    }
    // An empty selection and a filter that drops everything both end here, with ERR_END and no
    // file written.
    if (pages == 0)
        return pdf_failure(ERR_END, "no page of the list goes into " + target, __LINE__);
    if (!outline.empty())
        pdf.add_outline(outline);
    const std::string written = pdf.write();
    if (!sys::write_file_atomically(target, written, sys::ExistingFile::replace))
        return pdf_failure(ERR_RENAME, target + ": " + std::strerror(errno), __LINE__);
    return 0;
}

} // namespace

// Null options stand for the defaults. The catch turns exceptions, such as a failed allocation
// while the pages are gathered, into an error word, so callers have only one kind of failure to
// handle.
ErrorWord KelListToPDF(std::int16_t list, const char* target, const PdfListOptions* options, char)
{
    if (!target || !*target)
        return pdf_failure(ERR_MISSING_ARGUMENT, "no PDF file named", __LINE__);
    const PdfListOptions defaults;
    try {
        return write_list(list, target, options ? *options : defaults);
    } catch (const std::exception& failure) {
        return pdf_failure(ERR_FILE_OPEN, std::string(target) + ": " + failure.what(), __LINE__);
    }
}
