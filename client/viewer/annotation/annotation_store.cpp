// Annotation records on the main server and the active page's array of items. Every write
// runs under the server lock; the array changes only after the server took the change, so
// a refused write leaves the page as the user saw it.
#include "client/viewer/annotation/annotation.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "base/env_overlay.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>

namespace {

// Records are read through the index table and written through the data table.
constexpr int table_read = 10054;
constexpr int table_write = 10053;
// The page key: document id (15), document sequence and page number.
constexpr int page_key_bytes = 19;

constexpr int error_not_found = 105;
constexpr int error_no_more = 230;

constexpr const char* source = "ann";
// Place numbers handed to TasErr beside the source name. Some cover several requests: line_reopen
// stands for both closing and opening the cabinet.
constexpr int line_read_for_update = 208;
constexpr int line_update = 265;
constexpr int line_add = 275;
constexpr int line_delete_by_list = 1292;
constexpr int line_list_element = 1301;
constexpr int line_reopen = 1355;

// Fills only the part that names the page; a single record also needs its sequence number.
ann_t page_key(const image_t& page)
{
    ann_t record;
    record.ann_docid = page.image_docid.view();
    record.ann_docseq = page.image_docseq;
    record.ann_page = page.image_page;
    return record;
}

// A walk can run on into the next page's records, so each record found is compared with the page
// asked for.
bool same_page(const ann_t& a, const ann_t& b)
{
    return a.ann_docid == b.ann_docid && a.ann_docseq == b.ann_docseq && a.ann_page == b.ann_page;
}

bool text_kind(char kind)
{
    return kind == 'T' || kind == 'I' || kind == 'N';
}

// The server lock around one write; released on every way out.
class ServerLock {
public:
    // A constructor has no result, so users must look at error() before they write.
    ServerLock() { error_ = api_send(KelGetServerKel(), SvrLock, {}); }
    ~ServerLock()
    {
        // A lock that was refused is not given back.
        if (error_ == 0)
            api_send(KelGetServerKel(), SvrUnlock, {});
    }
    // A copy would send a second unlock for the same lock.
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;
    ErrorWord error() const { return error_; }

private:
    ErrorWord error_ = 0;
};

ErrorWord first_record(ann_t& record, std::optional<std::string>* text)
{
    // Without a text pointer an empty slot is sent, and only the record itself comes back.
    return api_send(KelGetServerKel(), SvrRecFirst,
        {table_read, &record, page_key_bytes, text ? WireSlot(text) : WireSlot()});
}

ErrorWord next_record(ann_t& record, std::optional<std::string>* text)
{
    return api_send(KelGetServerKel(), SvrRecNext,
        {table_read, &record, page_key_bytes, text ? WireSlot(text) : WireSlot()});
}

// Tells the normal end of a walk from a real failure. The error word carries more than the number,
// so KelErrNo must take it out before comparing.
bool walk_ended(ErrorWord error)
{
    const int number = KelErrNo(error);
    return number == error_not_found || number == error_no_more;
}

// Deletes every record of the page; the error that ended the deleting (0 when the page ran
// out of records), and whether a delete failed.
ErrorWord delete_page_records(const ann_t& key, bool& delete_failed)
{
    delete_failed = false;
    for (;;) {
        // Starts from the page key each time instead of stepping on from a record just deleted.
        // With records 1, 2 and 3, each round finds the lowest one left and the fourth finds none.
        // The caller must hold the server lock.
        ann_t record = key;
        if (ErrorWord error = first_record(record, nullptr))
            return walk_ended(error) ? 0 : error;
        if (!same_page(record, key))
            return 0;
        // Has to return: going on would find the same undeleted record again without end.
        if (ErrorWord error = api_send(KelGetServerKel(), SvrRecDelete, {table_write, &record})) {
            delete_failed = true;
            return error;
        }
    }
}

void switch_to_page_cabinet(const PageState& state)
{
    KelSwitchJointCab(state.joint_cabinet, state.joint_cabinet_number);
}

// The current time of day in whole minutes.
KelTime annotation_store_current_minute()
{
    return KelStrToTime(KelTimeToStr(KelSysTime(), "HH:MM"), "HH:MM");
}

bool empty_rectangle(const win::RECT& r)
{
    // One side without extent is enough, so a perfectly flat rectangle counts as empty.
    return r.left == r.right || r.top == r.bottom;
}

void normalise(win::RECT& r)
{
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
}

} // namespace

// Drops the active page's items and the state of editing. The selection and font are released even
// when no page is active.
int new_annotation()
{
    if (PageState* state = active_page_state()) {
        state->flags &= ~page_flag_annotations_loaded;
        // Swapping with an empty vector also gives the memory back, which clear() would not.
        std::vector<AnnotationItem>().swap(state->annotations);
    }
    // A selection of the page that was shown must not reach the records of the next.
    ann_edit_reset();
    ann_free_font();
    return 1;
}

// Adds a copy at the end. When memory runs out the array keeps its old contents, the user is told,
// and the result is 0.
int ann_append(const AnnotationItem& item)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    try {
        state->annotations.reserve(state->annotations.size() + 1);
        state->annotations.push_back(item);
    } catch (const std::bad_alloc&) {
        TasPromptErr(nullptr, "NO_MEMORY");
        return 0;
    }
    return 1;
}

// Overwrites the held item with the same sequence number in place, so the order of the array
// stays. Returns 0 when the page holds no such item.
int ann_replace(const AnnotationItem& item)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    for (AnnotationItem& held : state->annotations) {
        if (held.ann_seq == item.ann_seq) {
            held = item;
            return 1;
        }
    }
    return 0;
}

// Takes the item out of the page's array only; no request goes to the server from here.
int ann_remove(const AnnotationItem& item)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    auto& items = state->annotations;
    const auto found = std::find_if(items.begin(), items.end(),
        [&](const AnnotationItem& held) { return held.ann_seq == item.ann_seq; });
    if (found == items.end())
        return 0;
    items.erase(found);
    return 1;
}

// Reads a page's records from the server into the active page's array. Returns 0 without touching
// the array when no page is active, the document ID is empty, or the image type is 'A'.
int load_annotation(const image_t& page, int origin_x, int origin_y, int append, int* count,
    int monochrome)
{
    PageState* state = active_page_state();
    if (!state || page.image_docid.view().empty() || page.image_type == 'A')
        return 0;
    if (!append)
        new_annotation();
    // The number held before this load, which is also the index of the first new item: 4 when
    // appending to four items, 0 after a fresh start.
    if (count)
        *count = static_cast<int>(state->annotations.size());
    const ann_t key = page_key(page);
    ann_t record = key;
    for (ErrorWord error = first_record(record, nullptr); error == 0; error = next_record(record, nullptr)) {
        if (!same_page(record, key))
            break;
        // Only a copy is turned into pixels; the record itself goes back into next_record and must
        // stay as the server gave it.
        ann_t pixels = record;
        ann_from_mils(pixels);
        std::optional<std::string> text;
        if (record.ann_type == 'T' || record.ann_type == 'I') {
            // Text is fetched by a second read, for the two kinds whose item holds it. It uses its
            // own copy so the walk's record is not disturbed, and a text that cannot be read
            // becomes empty.
            ann_t read = record;
            api_send(KelGetServerKel(), SvrRecRead, {table_read, &read, &text});
        }
        ann_append(annotation_item_of(pixels, text.value_or(""), origin_x, origin_y, monochrome != 0));
    }
    state->flags |= page_flag_annotations_loaded;
    return 1;
}

// One more than the page's highest sequence number: 8 after 7, and 1 for a page without records.
// Only the page key of the record passed in matters. Numbers freed in the middle are not used
// again.
std::int16_t TasAnnGetNextSeq(const ann_t& record)
{
    ann_t last = record;
    last.ann_seq = 0;
    if (api_send(KelGetServerKel(), SvrRecLast, {table_read, &last, page_key_bytes, WireSlot()}) != 0
        || !same_page(last, record))
        return 1;
    return static_cast<std::int16_t>(last.ann_seq + 1);
}

// Writes an item to the server and then to the page's array. Sequence number 0 marks a new item,
// which is added; any other number updates the stored record. The item is changed on the way: its
// rectangle is normalised, and a new one receives its number.
int save_annotation(win::HWND owner, AnnotationItem& item)
{
    PageState* state = active_page_state();
    if (!state)
        return 0;
    // A text not yet measured has only its baseline's start (top and right 0).
    const bool unmeasured_text = item.kind == 'T' && item.rectangle.right == 0;
    if (!unmeasured_text) {
        // The corners may come in either order, but annotation_fields_of takes left and top as the
        // start and would otherwise store negative extents.
        normalise(item.rectangle);
        if (empty_rectangle(item.rectangle))
            return 0;
    }
    // Must come before the first request, so that the reads and writes below go to the page's
    // cabinet.
    switch_to_page_cabinet(*state);

    ann_t record = page_key(state->page_record);
    if (item.ann_seq != 0) {
        record.ann_seq = item.ann_seq;
        // The stored record is the base of the update, so what an item does not carry, such as
        // creator and date, is kept.
        if (ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {table_read, &record, WireSlot()})) {
            TasErr(owner, source, line_read_for_update, nullptr, error);
            return 0;
        }
    } else {
        record.ann_cuserid = IloginGetUser();
        record.ann_type = item.kind;
        record.ann_color = static_cast<std::int16_t>(ann_rgb2idx(item.colour));
        record.ann_date = KelSysDate();
        record.ann_time = annotation_store_current_minute();
    }
    annotation_fields_of(item, record);
    // The item is in pixels and the server keeps mils, so the conversion comes after the fields
    // are filled and before sending.
    ann_to_mils(record);

    // A note's text is not held by its item: a null text keeps the stored one.
    std::string text = item.text;
    const bool with_text = text_kind(item.kind) && !text.empty();
    // Held until the function returns, so the array is also brought up to date before the unlock.
    ServerLock lock;
    if (lock.error()) {
        TasErr(owner, source, item.ann_seq ? line_update : line_add, nullptr, lock.error());
        return 0;
    }
    if (item.ann_seq != 0) {
        if (ErrorWord error = api_send(KelGetServerKel(), SvrRecUpdate,
                {table_write, &record, WireSlot(), with_text ? WireSlot(&text) : WireSlot()})) {
            TasErr(owner, source, line_update, nullptr, error);
            return 0;
        }
        ann_replace(item);
        return 1;
    }
    // Asked for under the lock, so the page's highest number stays put until the add is done.
    record.ann_seq = TasAnnGetNextSeq(record);
    if (ErrorWord error = api_send(KelGetServerKel(), SvrRecAdd,
            {table_write, &record, with_text ? WireSlot(&text) : WireSlot()})) {
        TasErr(owner, source, line_add, nullptr, error);
        return 0;
    }
    // Set only after the add succeeded; a refused item stays at 0 and is still new at the next
    // attempt.
    item.ann_seq = record.ann_seq;
    ann_append(item);
    return 1;
}

void TasDeleteAnn(win::HWND owner, const image_t*)
{
    PageState* state = active_page_state();
    if (!state)
        return;
    if (!TasConfirmYes(owner, nullptr, "%s", "Are you sure you want to delete\nall annotation from this page?"))
        return;
    switch_to_page_cabinet(*state);
    // Taken after the question, so the server is not locked while the user makes up their mind.
    ServerLock lock;
    if (lock.error()) {
        win::MessageBox(owner, KelErrStr(lock.error()), "", win::MB_ICONEXCLAMATION);
        return;
    }
    bool delete_failed = false;
    if (ErrorWord error = delete_page_records(page_key(state->page_record), delete_failed)) {
        win::MessageBox(owner, KelErrStr(error), "", win::MB_ICONEXCLAMATION);
        return;
    }
    // The page has no annotations left; the repaint must not show the deleted ones.
    state->annotations.clear();
}

// Deletes the annotations of every selected page in a server list. Pages already done stay deleted
// when a later one fails, and the closing message appears only once the end of the list is
// reached.
void TasDeleteAnnByList(win::HWND owner, std::int16_t list)
{
    if (!TasConfirmYes(owner, nullptr, "%s", "Are you sure you want to delete all\nannotation from the selected pages?"))
        return;
    std::int32_t position = 0;
    for (;;) {
        IPage element;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrListNextSelected, {list, &element, &position})) {
            // Only the end of the list is the end of the work; anything else is no success.
            if (KelErrNo(error) == error_no_more)
                break;
            TasErr(owner, source, line_delete_by_list, nullptr, error);
            return;
        }
        {
            // One lock for each page, released at the end of this block before the list is
            // updated, so other users can get in between pages.
            ServerLock lock;
            if (lock.error()) {
                TasErr(owner, source, line_delete_by_list, nullptr, lock.error());
                return;
            }
            ann_t key;
            key.ann_docid = element.docid.view();
            key.ann_docseq = element.docseq;
            key.ann_page = element.page;
            bool delete_failed = false;
            const ErrorWord error = delete_page_records(key, delete_failed);
            if (error) {
                TasErr(owner, source, line_delete_by_list, nullptr, error);
                return;
            }
        }
        element.ch2 = 0;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrListSetPos, {list, position, &element})) {
            TasErr(owner, source, line_list_element, nullptr, error);
            return;
        }
        // The search takes its starting position from here, so the page just done must be stepped
        // over.
        ++position;
    }
    TasPromptInfo(owner, nullptr, "%s", "Annotation deleted\nfrom selected pages.");
}

namespace {

// The cabinet's folder of local annotation files in the temporary folder: KELTMP and the
// last component of the cabinet's path; nullopt when that component names no folder of its
// own (empty, "." or "..") or the path has no separator.
std::optional<std::string> local_annotation_folder(std::string_view cabinet_path)
{
    const auto keltmp = zun_getenv("KELTMP");
    // Either separator is accepted: with KELTMP "/tmp", the cabinet path "C:\cabs\east" gives
    // "/tmp/east". A trailing slash in KELTMP is not doubled.
    const std::size_t cut = cabinet_path.find_last_of("\\/");
    if (!keltmp || cut == std::string_view::npos)
        return std::nullopt;
    const std::string_view last = cabinet_path.substr(cut + 1);
    // Joined to KELTMP these would point at the temporary folder itself or its parent, and the
    // reset would delete files there.
    if (last.empty() || last == "." || last == "..")
        return std::nullopt;
    std::string folder = *keltmp;
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    return folder + std::string(last);
}

bool regular_file_exists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link by that name does not count as a file;
    // neither does a missing path.
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// Discards the cabinet's local annotation files: close the cabinet, delete the files, open it
// again. Leaves without a message when no cabinet is current or its folder cannot be named.
void TasResetAnn(win::HWND owner)
{
    // Taken before the close, because the same record is needed to open the cabinet again.
    const cab_t cabinet = IuGetCurrentCab();
    if (cabinet.cab_cabid.view().empty())
        return;
    const auto folder = local_annotation_folder(cabinet.cab_path.view());
    if (!folder)
        return;
    // Without a local ANN.DAT there is nothing to throw away, so the user is told instead of
    // asked.
    if (!regular_file_exists(*folder + "/ANN.DAT")) {
        TasPromptInfo(owner, nullptr, "%s", "Could not reset annotation for this cabinet.\nAnnotation changes are permanent.");
        return;
    }
    if (!TasConfirmYes(owner, nullptr, "%s", "Are you sure you want to reset the\nannotation back to its original state?"))
        return;
    // The files must not be in use when they are removed. If the cabinet cannot be closed, nothing
    // is deleted.
    if (ErrorWord error = api_send(KelGetServerKel(), SvrCloseCab, {})) {
        TasErr(owner, source, line_reopen, nullptr, error);
        return;
    }
    // The results are not looked at, so one missing file does not keep the others from being
    // removed.
    for (const char* name : {"ANN.DAT", "ANN.IDX", "ATXT.DAT", "ATXT.IDX"})
        ::unlink((*folder + "/" + name).c_str());
    // The request takes the record by address, so it gets a copy it may write to.
    cab_t reopen = cabinet;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrOpenCab, {&reopen})) {
        TasErr(owner, source, line_reopen, nullptr, error);
        return;
    }
    TasPromptInfo(owner, nullptr, "%s", "Annotation has been reset.");
}
