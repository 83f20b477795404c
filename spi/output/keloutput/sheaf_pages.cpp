/*
 * Walks the selected entries of a page list or fax list and writes a page record for each to the
 * sheaf stream. PageWriter fetches the page's file, logs the access, makes the annotation overlay,
 * finds the form and then composes the record with its break and side flags. A fax entry with a
 * file of its own takes a shorter path without log entry or annotations. Annotation text that
 * needs its own page is held back in note_ until the sheet's back side has been written.
 * WriteSheafHeader() must run first, since the walk uses the bind modes it stored.
 */
#include "spi/output/keloutput/sheaf_pages.h"

#include "spi/output/keloutput/annotation_overlay.h"
#include "spi/output/keloutput/form_cache.h"
#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_captions.h"
#include "spi/output/keloutput/sheaf_header.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/list_objects.h"
#include "api/forms/model/form_filename.h"
#include "outside/kellist/kellist.h"

#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int default_folder_limit = 20000;

int& folder_limit()
{
    static int limit = default_folder_limit;
    return limit;
}

// none stands only for "no page yet", so that a statement or flyer at the very start differs from
// its predecessor and gets a break.
enum class PageKind { none, statement, flyer, other };

// One page's files while its record is made; those still owned are deleted when it fails.
struct PageFiles {
    std::string data;
    bool temporary = false;
    std::string overlay;

    // Deletes the data file only when it is a temporary copy; any other file belongs to someone
    // else and stays. The names are cleared so that a second call does nothing.
    void discard()
    {
        if (temporary && !data.empty())
            std::remove(data.c_str());
        if (!overlay.empty())
            std::remove(overlay.c_str());
        data.clear();
        overlay.clear();
    }
};

// The state of one walk.
class PageWriter {
public:
    PageWriter(int annotations, int print, int break_rule, int wrap_width, int caption, bool fax, std::FILE* stream)
        : annotations_(annotations)
        , print_(print)
        , break_rule_(break_rule)
        , wrap_width_(wrap_width)
        , caption_(caption)
        , fax_(fax)
        , stream_(stream)
    {
        // The server option is asked for once per job, and for print jobs only.
        spread_ = !fax && statement_print_option();
    }
    // Removes a note whose page was not written because the walk ended early with an error.
    ~PageWriter() { drop_note(); }

    ErrorWord walk(std::int16_t list, int statement_print, PageFilterMode filter, const std::string& flyer_docid,
        int flyer_docseq)
    {
        const SheafBindModes& modes = sheaf_bind_modes();
        if (ErrorWord error = IuListInit(statement_print, modes.two_sided, modes.statement_two_sided,
                modes.flyer_two_sided, list, filter, flyer_docid, static_cast<std::int16_t>(flyer_docseq),
                break_rule_)) {
            if (fax_)
                keloutput_log("Failed in SpiFilterListInit ierr[%d]", static_cast<int>(error));
            return error;
        }
        // The element must have the size of the list's own record kind, which differs between fax
        // lists and page lists.
        std::vector<std::byte> element(kellist_record_size(fax_ ? LIST_FILES : LIST_PAGES));
        std::int32_t position = 0;
        for (;;) {
            image_t page;
            int statement = 0, flyer = 0;
            const ErrorWord next = IuListNextSelected(list, element, position, &page, &statement, &flyer);
            // The end of the list is the normal way out. A note of the last page is still waiting
            // at this point and is written now.
            if (KelErrNo(next) == ERR_END)
                return pending_note_page();
            if (next) {
                if (fax_)
                    keloutput_log("Failed in SpiListNextSelected ierr[%d]", static_cast<int>(next));
                return next;
            }
            // An entry marked as both flyer and statement counts as a flyer.
            const PageKind kind = flyer ? PageKind::flyer : statement ? PageKind::statement : PageKind::other;
            ErrorWord error = 0;
            if (fax_) {
                IFile item;
                // Copied rather than cast, because the byte buffer holds no IFile object; the
                // smaller size keeps the copy within both.
                std::memcpy(&item, element.data(), std::min(sizeof item, element.size()));
                keloutput_log("Adding list pos [%d]", static_cast<int>(position - 1));
                // A flyer comes from the server even when the list element names a file, and so
                // does a fax entry with an empty path. The walk has already moved on, hence
                // position - 1 for the current entry.
                error = !flyer && !item.path.empty() ? own_file_item(list, position - 1, item, page, kind)
                                                     : stored_page(page, kind);
            } else {
                error = stored_page(page, kind);
            }
            if (error) {
                if (fax_)
                    keloutput_log("Failed at list pos [%d] ierr[%d]", static_cast<int>(position - 1),
                        static_cast<int>(error));
                return error;
            }
        }
    }

private:
    static bool statement_print_option()
    {
        std::string option = "Statement Print";
        std::string value;
        // A failed request counts as the option being off.
        return api_send(keloutput_server(), SvrGetOption, {'P', &option, &value}) == 0 && value == "*";
    }

    void drop_note()
    {
        if (!note_.empty())
            std::remove(note_.c_str());
        note_.clear();
    }

    // Writes the waiting note, if there is one. On success only the name is forgotten and the file
    // stays on disk; on failure the file is deleted.
    ErrorWord pending_note_page()
    {
        if (note_.empty())
            return 0;
        const ErrorWord error = write_note_page(stream_, note_);
        if (error)
            drop_note();
        note_.clear();
        return error;
    }

    // True when the page is the other side of the sheet just written: same document and sequence,
    // the next page number, and front and back marks that fit. Page 3 marked front followed by
    // page 4 marked back qualifies; page 5 marked back does not.
    bool is_back_of_previous(const image_t& page) const
    {
        return previous_ && previous_->image_docid == page.image_docid
            && previous_->image_docseq == page.image_docseq && previous_->image_page + 1 == page.image_page
            && (previous_->image_comp & front_side_mark) && (page.image_comp & back_side_mark);
    }

    // Moves a temporary page copy into the current temp_<thread>_<n> folder.
    void spread(std::string& file)
    {
        // A new folder is started for the first file and whenever the current one is full. With
        // the default limit the names run from temp0 to temp19999 before the next folder is made.
        // If none can be made, the file stays where it is.
        if (folder_.empty() || count_ >= folder_limit()) {
            // The folder is made beside the file, which normally keeps the rename within one file
            // system.
            const std::size_t slash = file.rfind('/');
            const std::string beside = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
            const std::string candidate = beside + "/temp_" + std::to_string(static_cast<unsigned long>(::gettid()))
                + "_" + std::to_string(counter_);
            if (::mkdir(candidate.c_str(), 0700) == 0) {
                folder_ = candidate;
                count_ = 0;
                ++counter_;
            }
        }
        if (!folder_.empty() && count_ < folder_limit()) {
            const std::string target = folder_ + "/temp" + std::to_string(count_);
            if (KelRename(file, target) == 0)
                file = target;
            // The number is used up even when the rename fails, so the next file tries a fresh
            // name.
            ++count_;
        }
    }

    // Steps 3 to 12 for a page stored on the server.
    ErrorWord stored_page(const image_t& page, PageKind kind)
    {
        // A note from the previous page goes out before this page, unless this page is the back of
        // the same sheet; writing it then would separate the two sides.
        if (!note_.empty() && !is_back_of_previous(page))
            if (ErrorWord error = pending_note_page())
                return error;
        PageFiles files;
        // The request takes a pointer it may write through, so it gets a copy of the page.
        image_t key = page;
        char temporary = 0;
        if (ErrorWord error = api_send(keloutput_server(), SvrGetPageFile, {&key, &files.data, &temporary})) {
            drop_note();
            return error;
        }
        files.temporary = temporary != 0;
        // The new path replaces the old one in files.data, so a later discard() deletes the file
        // at its new place.
        if (!fax_ && spread_ && files.temporary)
            spread(files.data);
        ErrorWord error = page_steps(page, files);
        std::string form_file, form_path;
        // Only these three page types use a form, and only when a form number is set; for others
        // both form fields stay empty.
        if (!error && (page.image_type == 'C' || page.image_type == 'M' || page.image_type == 'F')
            && page.image_formid != 0) {
            std::string form, folder;
            error = CachedSpiLocalizeForm(page.image_formid, 1, page.image_volume.view(), form, folder);
            if (!error) {
                form_file = KelFormFilename(folder, form);
                form_path = sheaf_form_path(folder);
            }
        }
        if (!error)
            error = write_record(page, type_of(page.image_type, page.image_page), files, form_file, form_path, kind,
                !fax_ || !page.image_docid.empty());
        if (error) {
            // A failed page leaves nothing behind: its temporary file, its overlay and any waiting
            // note are all deleted.
            files.discard();
            drop_note();
        }
        return error;
    }

    // Steps 6 and 7: the access log and the annotations.
    ErrorWord page_steps(const image_t& page, PageFiles& files)
    {
        std::string docid = page.image_docid.str();
        // The access is logged before the record is written, with 'P' for printing and 'F'
        // otherwise. A page whose log entry fails is not output.
        if (ErrorWord error = api_send(keloutput_server(), SvrAuditEntry,
                {'D', &docid, page.image_docseq, print_ ? 'P' : 'F', WireSlot()}))
            return error;
        // note_ can still name the front side's note here, when this page is the back of that
        // sheet.
        if (annotations_)
            return Ann2Form(page, wrap_width_, files.overlay, note_);
        return 0;
    }

    // An item of a fax list with a file of its own.
    ErrorWord own_file_item(std::int16_t list, std::int32_t position, const IFile& item, const image_t& page,
        PageKind kind)
    {
        if (!note_.empty() && !is_back_of_previous(page))
            if (ErrorWord error = pending_note_page())
                return error;
        PageFiles files;
        char temporary = 0;
        ErrorWord error = SpiListGetFile(list, position, files.data, temporary);
        if (error) {
            keloutput_log("Failed in SpiListGetFile ierr[%d]", static_cast<int>(error));
            drop_note();
            return error;
        }
        files.temporary = temporary != 0;
        // A file that is not temporary is copied first. The record and discard() then refer to the
        // copy, so a failure later in this method cannot delete the original.
        if (!files.temporary) {
            std::string copy;
            error = KelTemp(copy, "fl");
            if (!error)
                error = KelFileCopy(files.data, copy);
            if (error) {
                keloutput_log("Failed in KelFileCopy ierr[%d]", static_cast<int>(error));
                drop_note();
                return error;
            }
            files.data = copy;
            files.temporary = true;
        }
        // Two of the list's page letters are replaced by the ones the record uses: O becomes A and
        // S becomes T.
        char letter = item.page_type;
        if (letter == 'O')
            letter = 'A';
        else if (letter == 'S')
            letter = 'T';
        error = write_record(page, type_of(letter, item.page), files, item.form_name.str(),
            sheaf_form_path(item.form_group.str()), kind, !item.docid.empty());
        if (error) {
            files.discard();
            drop_note();
        }
        return error;
    }

    // Only type M carries its page number: M with page 2 gives "M2", while A stays "A".
    static std::string type_of(char letter, int page_number)
    {
        std::string type(1, letter);
        if (letter == 'M')
            type += std::to_string(page_number);
        return type;
    }

    // Steps 9 to 12: the breaks, the flags and the record.
    ErrorWord write_record(const image_t& page, const std::string& type, const PageFiles& files,
        const std::string& form_file, const std::string& form_path, PageKind kind, bool captions)
    {
        const std::string docid = page.image_docid.str();
        // False for the first page, since there is no previous one.
        const bool same_document = previous_ && previous_->image_docid == page.image_docid
            && previous_->image_docseq == page.image_docseq;
        std::string breaks;
        fdi_t link;
        // The link is needed by rule 1 only; under other rules it stays empty and costs no
        // request.
        if (break_rule_ == 1 && !docid.empty())
            link = sheaf_folder_link(docid, page.image_docseq);
        // Rule 1 breaks where the folder changes. Pages in folders F1, F1 and F2 get a break, none
        // and a break; the first one differs from the initial empty link. A first page without a
        // folder gets none.
        if (break_rule_ == 1
            && !(previous_link_.fdi_folid == link.fdi_folid && previous_link_.fdi_folseq == link.fdi_folseq))
            breaks += "B";
        if (break_rule_ == 2 && !same_document)
            breaks += "B";
        std::string kind_flag;
        if (kind == PageKind::flyer || kind == PageKind::statement) {
            kind_flag = kind == PageKind::flyer ? "F" : "S";
            // A statement or flyer starts a new group when the kind or the document changes;
            // further pages of the same kind and document follow without this break.
            if (previous_kind_ != kind || !same_document)
                breaks += "B";
        }
        const std::string side = (page.image_comp & front_side_mark) ? "1" : (page.image_comp & back_side_mark) ? "2" : "";
        // The order differs by job. A front-side statement page gives "1S" for a fax; for print
        // with access letter "D" it gives "SD1". Fax records carry no access letter.
        std::string flags = fax_ ? side + kind_flag : kind_flag + SheafAccessLetter(page) + side;
        if (note_.empty())
            flags += breaks;

        // Fields are told apart by position, so an empty form, overlay or path still keeps its
        // colon. T marks a temporary file and O any other; caption values, when wanted, come last.
        std::string record = "page:" + type + ":" + sheaf_text(files.data) + ":" + (files.temporary ? "T" : "O")
            + ":" + sheaf_text(form_file) + ":" + sheaf_text(files.overlay) + ":" + flags + ":"
            + sheaf_text(form_path);
        if (caption_ == 1 && captions)
            record += ":" + SheafCaptionValues(page);
        if (ErrorWord error = sheaf_line(stream_, record))
            return error;
        // Updated only after a successful write. Note pages do not pass through here, so they do
        // not disturb the comparison with the previous page.
        previous_ = page;
        previous_link_ = link;
        previous_kind_ = kind;
        return 0;
    }

    int annotations_;
    int print_;
    int break_rule_;
    int wrap_width_;
    int caption_;
    bool fax_;
    std::FILE* stream_;
    bool spread_ = false;
    std::string note_; // the pending note text file
    std::optional<image_t> previous_;
    fdi_t previous_link_;
    PageKind previous_kind_ = PageKind::none;
    std::string folder_;
    // Numbers used in folder_, including those whose rename failed.
    int count_ = 0;
    // Suffix of the next folder; it advances only when a folder was made.
    int counter_ = 0;
};

ErrorWord write_pages(bool fax, std::int16_t list, int annotations, int print, int break_rule, int wrap_width,
    PageFilterMode page_filter, int statement_print, const std::string& flyer_docid, int flyer_docseq,
    int caption, std::FILE* stream)
{
    // Without this, a job starting with the document the last job ended on would reuse its old
    // description and access letter.
    sheaf_documents_reset();
    PageWriter writer(annotations, print, break_rule, wrap_width, caption, fax, stream);
    return writer.walk(list, statement_print, page_filter, flyer_docid, flyer_docseq);
}

} // namespace

// The tiles argument is ignored here; the tiling reaches the sheaf through the header's scale
// record.
ErrorWord PageList2Sheaf(std::int16_t list, int annotations, int print, int /*tiles*/, int break_rule,
    int wrap_width, PageFilterMode page_filter, int statement_print, const std::string& flyer_docid,
    int flyer_docseq, int caption, std::FILE* stream)
{
    return write_pages(false, list, annotations, print, break_rule, wrap_width, page_filter, statement_print,
        flyer_docid, flyer_docseq, caption, stream);
}

// Same walk as for a page list, but in fax mode: entries may bring their own files, failures are
// logged, and pages without a document id get no caption values.
ErrorWord FaxList2Sheaf(std::int16_t list, int annotations, int print, int /*tiles*/, int break_rule,
    int wrap_width, PageFilterMode page_filter, int statement_print, const std::string& flyer_docid,
    int flyer_docseq, int caption, std::FILE* stream)
{
    return write_pages(true, list, annotations, print, break_rule, wrap_width, page_filter, statement_print,
        flyer_docid, flyer_docseq, caption, stream);
}

// Holds for later jobs too, until sheaf_writers_reset() restores the default.
void sheaf_temp_folder_limit(int files)
{
    folder_limit() = files;
}

// Puts the state shared between jobs back to its start: folder limit, remembered document, custom
// caption fields, form cache, and the header's bind modes and job name. Calling it between header
// and pages would lose the bind modes the walk needs.
void sheaf_writers_reset()
{
    folder_limit() = default_folder_limit;
    sheaf_documents_reset();
    CaptionFieldsClose();
    form_cache_reset();
    sheaf_header_reset();
}
