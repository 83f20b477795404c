/*
 * Scans pages one after another through TasScanFile and stores the ones it keeps as a page record
 * plus a file on the server. TasScanPages builds one PageScan per call; run() settles the first
 * number and the two-sided flags, then alternates scan() and store() until something fails, the
 * user cancels or a stop condition is met. The current page's path travels in file_, and side
 * marks come from the module-wide two-sided state, so two runs must not overlap. Cancelling,
 * ending the run, renumbering and display follow the loop in that order.
 */
#include "client/scan/taswscan/scan_pages.h"

#include "api/core/requests/api_send.h"
#include "api/core/wire/static_records.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/renumber.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/message_texts.h"
#include "client/scan/taswscan/scan_file.h"
#include "client/scan/taswscan/taswscan_start.h"
#include "client/scan/taswsel/local_scanner.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace {

constexpr const char* pages_source = "scanpages";
constexpr int page_records = 10051;
// Reads by key and the search for the last page use this number; adds, updates, deletes and list
// elements use page_records.
constexpr int page_keys = 10052;
// Document id and sequence: the key prefix of a document's pages.
constexpr int document_key_bytes = 17;
constexpr char page_type_tiff = 'T';

// The outcome that is no failure: a page was scanned (blank or not).
bool scanned(ErrorWord result)
{
    // A blank page has a file too, so the loop goes on after 28 and stores the page unless it is a
    // back to be dropped.
    return result == 0 || KelErrNo(result) == 28;
}

class PageScan {
public:
    PageScan(win::HWND owner, const std::string& document_id, std::int16_t document_seq, const char* description,
        bool locked, const ScanPagesCallback& callback)
        : owner_(owner)
        , document_id_(document_id)
        , document_seq_(document_seq)
        , locked_(locked)
        , callback_(callback)
    {
        // A null description stays nullopt and goes out as an empty slot, which keeps "none given"
        // apart from a given text of no length.
        if (description)
            description_ = description;
    }

    ErrorWord run(std::int16_t first_page, int step, bool single_page, bool new_pages);

private:
    image_t key(std::int16_t page) const
    {
        image_t record;
        record.image_docid = document_id_;
        record.image_docseq = document_seq_;
        record.image_page = page;
        return record;
    }
    // The stored page at the number; nullopt when there is none.
    std::optional<image_t> stored_page(std::int16_t page) const
    {
        // Only the document id, sequence and page number are filled in before the read; the other
        // fields come from the server's answer.
        image_t record = key(page);
        if (api_send(taswscan_server(), SvrRecRead, {page_keys, &record, WireSlot()}) != 0)
            return std::nullopt;
        return record;
    }
    // The number after which new pages go: the last page's, 0 when it cannot be read.
    std::int16_t last_page_number() const
    {
        image_t record = key(0);
        // The record found is compared with the document again, so a neighbouring document's page
        // never supplies the number. A document without pages gives 0, and with step 1 its first
        // page becomes 1.
        if (api_send(taswscan_server(), SvrRecLast, {page_keys, &record, document_key_bytes, WireSlot()}) != 0
            || record.image_docid.view() != document_id_ || record.image_docseq != document_seq_)
            return 0;
        return record.image_page;
    }
    WireSlot description_slot() { return description_ ? WireSlot(&*description_) : WireSlot(); }
    // A page record request, between SvrLock and SvrUnlock with the lock flag.
    template <class Send> ErrorWord record_request(Send send)
    {
        ServerHandle* server = taswscan_server();
        // When the lock fails, the request is not sent. After a lock the unlock follows whether or
        // not the request succeeded, and the request's result is the one returned.
        if (locked_)
            if (ErrorWord error = api_send(server, SvrLock, {}))
                return error;
        const ErrorWord result = send(server);
        if (locked_)
            api_send(server, SvrUnlock, {});
        return result;
    }
    // Scans through the file-scanning call; the side mark it gives a page it shows is the one
    // the page is stored with, so front pending is left as the store will move it.
    ErrorWord scan(int mode)
    {
        TwoSidedState& sides = scan_two_sided_state();
        const std::int32_t pending = sides.front_pending;
        // file_ goes in as the previous page's path and comes out as the new one's. A feeder scan
        // deletes the previous file, so store() must have sent it before the next call.
        const ErrorWord result = TasScanFile(owner_, file_, mode, {}, 0);
        sides.front_pending = pending;
        return result;
    }
    bool cancelled() const { return IuCheckCancelProcess("SCANNING") != 0; }
    ErrorWord store(std::int16_t page, bool single_page);
    void unmark_last_front();
    void show_last_page(std::int16_t page) const;

    win::HWND owner_;
    std::string document_id_;
    std::int16_t document_seq_;
    std::optional<std::string> description_;
    bool locked_;
    // Held by reference: the caller's function object must outlive the run, which it does because
    // run() finishes inside TasScanPages.
    const ScanPagesCallback& callback_;
    std::string file_;
    bool duplex_ = false;
    bool discard_ = false;
    // The page stored last while duplex and retain binding are on.
    std::optional<image_t> last_stored_;
};

// Adds a record first and then sends the file for it, or overwrites the page at that number in a
// single-page scan. Returns the first error, 0 when both requests succeeded.
ErrorWord PageScan::store(std::int16_t page, bool single_page)
{
    ServerHandle* server = taswscan_server();
    if (single_page) {
        // A replaced page keeps the side mark it was read with and takes no new one. It returns
        // before the callback, which is for added pages only. A free number falls through to the
        // add below.
        if (std::optional<image_t> existing = stored_page(page)) {
            existing->image_type = page_type_tiff;
            if (ErrorWord error = record_request([&](ServerHandle* s) {
                    return api_send(s, SvrRecUpdate, {page_records, &*existing, WireSlot(), description_slot()});
                }))
                return error;
            return api_send(server, SvrPutPageFile, {&*existing, &file_});
        }
    }
    image_t record = key(page);
    record.image_type = page_type_tiff;
    // This call also toggles front pending, so it must run exactly once for each page added.
    record.image_comp = next_side_mark();
    if (ErrorWord error = record_request([&](ServerHandle* s) {
            return api_send(s, SvrRecAdd, {page_records, &record, description_slot()});
        }))
        return error;
    if (ErrorWord error = api_send(server, SvrPutPageFile, {&record, &file_})) {
        // No page record may stay without its file.
        record_request([&](ServerHandle* s) { return api_send(s, SvrRecDelete, {page_records, &record}); });
        // The error of the file transfer is reported; the result of the delete is not looked at.
        return error;
    }
    // Remembered so that a blank back scanned next can still take the front mark off this record.
    const TwoSidedState& sides = scan_two_sided_state();
    if (sides.duplex && sides.retain_binding)
        last_stored_ = record;
    if (callback_) {
        IPage element;
        if (api_send(server, SvrRecToObject, {page_records, int(LIST_PAGES), 0, &record, &element}) == 0)
            callback_(element);
    }
    return 0;
}

// The blank back of the last stored page was dropped: the page is no front side any more.
void PageScan::unmark_last_front()
{
    TwoSidedState& sides = scan_two_sided_state();
    if (!sides.retain_binding || !sides.front_pending || !last_stored_)
        return;
    // The change is made on a copy, because the request carries both the new record and the one
    // last stored. Clearing 0x10 turns a mark of 0x10 into 0.
    image_t unmarked = *last_stored_;
    unmarked.image_comp = static_cast<char>(unmarked.image_comp & ~side_mark_front);
    const ErrorWord error = record_request([&](ServerHandle* s) {
        return api_send(s, SvrRecUpdate, {page_records, &unmarked, &*last_stored_, WireSlot()});
    });
    // A failed update is shown but does not stop the run.
    if (error)
        TasErr(owner_, pages_source, __LINE__, nullptr, error);
    else
        last_stored_ = unmarked;
    // Cleared even after a failure, so the next page stored is marked as a front again.
    sides.front_pending = 0;
}

void PageScan::show_last_page(std::int16_t page) const
{
    // A missing option counts as on; a value other than "*" suppresses the display.
    const std::optional<std::string> display = scanner_option("Display on Scan");
    if (display && *display != "*")
        return;
    IFile shown;
    shown.docid = document_id_;
    shown.docseq = document_seq_;
    shown.page = page;
    // Document DOC1 with sequence 2 and page 7 gives "Scanned Image (DOC1.2 p7)"; with sequence 0
    // it gives "Scanned Image (DOC1 p7)".
    const std::string title = document_seq_
        ? format_text(127, "Scanned Image (%s.%hd p%hd)", document_id_.c_str(), document_seq_, page)
        : format_text(127, "Scanned Image (%s p%hd)", document_id_.c_str(), page);
    IdisplayFile(shown, 0, title.c_str());
}

ErrorWord PageScan::run(std::int16_t first_page, int step, bool single_page, bool new_pages)
{
    scan_two_sided_state() = TwoSidedState {};
    std::int16_t page = first_page;
    if (page <= 0) {
        // With a last page of 7 and a step of 1 the run starts at 8. Treating the pages as new
        // also skips the replace-or-insert question.
        page = static_cast<std::int16_t>(last_page_number() + step);
        new_pages = true;
    }
    bool inserted = false;
    if (!new_pages && stored_page(page)) {
        // Replacing turns the run into a single-page scan. Inserting turns it into a feeder run,
        // after the later pages have been put aside, and drops the caller's description.
        switch (TasReplaceInsert(owner_)) {
        case 1: single_page = true; break;
        case 2:
            if (TasRenumberSave(owner_, page, document_id_, document_seq_) < 0)
                return static_cast<ErrorWord>(-1);
            new_pages = true;
            description_ = std::string();
            inserted = true;
            break;
        default: return static_cast<ErrorWord>(-1);
        }
    }
    if (!single_page && cancelled()) {
        TasPromptInfo(owner_, "SCAN_CANCEL");
        return 0;
    }
    // The flags have to be in place before the first scan, since the marks are worked out from
    // them.
    TwoSidedState& sides = scan_two_sided_state();
    const bool local = IscanselIsLocalScanner() != 0;
    duplex_ = local ? IpcscanScannerOptions(owner_, scanner_option_duplex_on, nullptr) != 0
                    : scanner_option_is("Duplex", "Duplex");
    if (duplex_) {
        discard_ = scanner_option_is("DiscardBackIfBlank", "*");
        sides.retain_binding = scanner_option_is("DuplexRetainBinding", "*") ? 1 : 0;
    }
    sides.duplex = duplex_ ? 1 : 0;

    ErrorWord result = scan(new_pages ? scan_first_feeder_page : scan_single_page);
    int sides_scanned = 0;
    std::optional<std::int16_t> last_page;
    while (scanned(result)) {
        if (!single_page && cancelled()) {
            TasPromptInfo(owner_, "SCAN_CANCEL");
            break;
        }
        ++sides_scanned;
        // Even counts are backs. With step 1, a front stored as 5 moves page to 6; its blank back
        // is dropped without moving page, so the next front becomes 6.
        if (duplex_ && discard_ && sides_scanned % 2 == 0 && KelErrNo(result) == 28) {
            unmark_last_front();
        } else {
            if (ErrorWord error = store(page, single_page)) {
                result = error;
                break;
            }
            last_page = page;
            page = static_cast<std::int16_t>(page + step);
            // A run that is not of new pages fills free numbers only: starting at 5 with 7 taken,
            // it stores 5 and 6 and stops.
            if (single_page || (!new_pages && stored_page(page)))
                break;
            // A local scanner goes on by itself only from the feeder; with another source the run
            // ends after one stored page.
            if (local) {
                std::string source;
                if (!IpcscanGetPaperSource(source) || source != "Adf")
                    break;
            }
        }
        result = scan(new_pages ? scan_next_feeder_page : scan_single_page);
    }
    // Reached after a failure, and for new pages also after a user cancel or an early stop. An
    // empty feeder (67) needs no cancel. The cancel call gets a separate empty name, so the last
    // file is removed here and file_ is cleared before the end of the run.
    if (KelErrNo(result) != 67 && (!scanned(result) || new_pages)) {
        std::string none;
        TasScanFile(owner_, none, scan_cancel_run, {}, 0);
        if (!file_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(file_, ignored);
        }
        file_.clear();
    }
    if (new_pages)
        TasScanFile(owner_, file_, scan_end_of_run, {}, 0);
    // The later pages are moved back even when the scan failed, and a failure here replaces the
    // scan's result.
    if (inserted && TasRenumberRestore(owner_, step, document_id_, document_seq_) < 0)
        result = static_cast<ErrorWord>(-1);
    if (last_page)
        show_last_page(*last_page);
    // Running out of paper is the normal end once a page is stored; with none stored, 67 goes back
    // to the caller.
    if (last_page && KelErrNo(result) == 67)
        return 0;
    return result;
}

} // namespace

ErrorWord TasScanPages(win::HWND owner, const std::string& document_id, std::int16_t document_seq,
    std::int16_t first_page, int page_step, const char* description, int single_page, int new_pages, int lock,
    const ScanPagesCallback& callback)
{
    // Only the low byte decides: 1 locks, 256 does not.
    PageScan run(owner, document_id, document_seq, description, (lock & 0xFF) != 0, callback);
    return run.run(first_page, page_step, single_page != 0, new_pages != 0);
}
