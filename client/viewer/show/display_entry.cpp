// The display entry points, the list walk and the choice of a page window.
#include "client/viewer/show/show.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/wire_types.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show_state.h"
#include "client/viewer/views/page_views.h"
#include "outside/kellist/kellist.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/mdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <cstring>

using namespace win;

namespace {

constexpr std::size_t display_title_limit = 40;
// Tested after a window has been shown, so a walk stops once this many are open.
constexpr int window_limit = 100;
constexpr const char* walk_source = "docdisp";

// A busy cursor over the frame for the life of a walk step.
class WalkBusyCursor {
public:
    WalkBusyCursor() { TasTimeoutCursor(display_frame(), 1); }
    ~WalkBusyCursor() { TasTimeoutCursor(display_frame(), 0); }
    // A copy would switch the busy cursor off a second time.
    WalkBusyCursor(const WalkBusyCursor&) = delete;
    WalkBusyCursor& operator=(const WalkBusyCursor&) = delete;
};

template <class Record> std::span<std::byte> bytes_of(Record& record)
{
    // The span refers to the record itself, so writing to it fills the record; it must not outlive
    // it.
    return std::as_writable_bytes(std::span(&record, 1));
}

void copy_title(const char* title)
{
    // A null title clears the one left by an earlier call; a longer one is cut to 40 characters.
    default_page_state().title = title ? std::string(title).substr(0, display_title_limit) : std::string();
}

void show_frame()
{
    // The flag is set even while there is no frame window yet.
    set_display_frame_shown(true);
    if (display_frame())
        ShowWindow(display_frame(), SW_SHOW);
}

void close_all_windows()
{
    if (const HWND client = display_mdi_client())
        EnumChildWindows(client, close_page_window, 0);
}

void reset_default_lists()
{
    // Only forgets the handles and closes no list. Callers run it before they fill in new lists,
    // so that a window never starts with the lists or positions of an earlier display. Title and
    // flags are left alone.
    PageState& d = default_page_state();
    d.page_list = -1;
    d.document_list = -1;
    d.page_position = 0;
    d.page_count = 0;
    d.document_position = 0;
    d.document_count = 0;
    show_state().pending_page_positions.clear();
    show_state().pending_document_positions.clear();
}

// A copy of the file under a new temporary name ("dl"), which the viewer deletes later.
ErrorWord copy_to_temporary(IFile& file)
{
    std::string name;
    if (ErrorWord error = KelTemp(name, "dl"))
        return error;
    if (ErrorWord error = KelFileCopy(file.path.view(), name))
        return error;
    // The path changes only after the copy succeeded, so on an error the file still names its
    // original.
    file.path = name;
    return 0;
}

// The file of a selected element of the walk: an IFile element brings its file, copied in
// mode 0 unless it is a temporary copy already.
ErrorWord walk_element(std::int16_t list, std::int32_t list_type, std::int32_t position, int mode, IFile& file)
{
    if (ErrorWord error = element_file(list, list_type, position, file))
        return error;
    // Elements known by a document id carry no list file to fetch, so element_file has given all
    // there is.
    if (list_type != LIST_FILES || !file.docid.empty())
        return 0;
    std::string path;
    char temporary = 0;
    if (ErrorWord error = SpiListGetFile(list, position, path, temporary))
        return error;
    file.path = path;
    // A file that is temporary already, by the list's mark or by its path, is not copied again.
    if (mode == 0 && !temporary && !is_temporary_path(path))
        return copy_to_temporary(file);
    return 0;
}

// The list positions of the selected elements, or none when every element is selected.
ErrorWord selected_positions(std::int16_t list, std::int32_t selected, std::vector<std::int32_t>& positions)
{
    positions.clear();
    std::int32_t count = 0;
    if (ErrorWord error = SpiListCount(list, count))
        return error;
    // An empty vector stands for every element; list_position then uses the slider position minus
    // one as the list position.
    if (count == selected)
        return 0;
    std::int32_t type = 0;
    if (ErrorWord error = SpiListGetType(list, type))
        return error;
    // The call below fills a whole record, though only the position is of use here.
    std::vector<std::byte> record(kellist_record_size(type));
    std::int32_t position = 0;
    // The search starts at position and stores where it found an element, so it must be moved on
    // by one or the same element comes back. With elements 1 and 4 selected it finds 1, goes on
    // from 2, finds 4 and ends from 5. An error ends the loop like the end of the list.
    while (SpiListNextSelected(list, record, position) == 0) {
        positions.push_back(position);
        ++position;
    }
    return 0;
}

// Stops a multiple-window walk: the user cancelled, or too many windows are open.
bool walk_must_stop()
{
    // Asked after a window was shown, so cancelling keeps the windows opened so far.
    if (IuCheckCancel("Displaying images...", 1) != 0)
        return true;
    if (page_window_count() >= window_limit) {
        TasPromptErr(display_frame(), nullptr, "Too many windows open.");
        return true;
    }
    return false;
}

// Declared ahead because the walks below call these two, and list_walk in turn calls the walks.
int show_file(const IFile& file, int hits);
int list_walk(std::int16_t list, int hits, int mode, int nesting);

// Pages or IFiles, a window each.
int walk_windows(std::int16_t list, std::int32_t list_type, int hits, int mode)
{
    ShowState& s = show_state();
    // The old windows go once, before the first new one. The flag is then cleared, because
    // show_in_window tests it for each file and would close the windows this walk has just opened.
    if (s.replace)
        close_all_windows();
    s.replace = false;
    std::vector<std::byte> record(kellist_record_size(list_type));
    std::int32_t position = 0;
    int shown = 0;
    while (SpiListNextSelected(list, record, position) == 0) {
        IFile file;
        // An error ends the walk, and the result is then that of the window shown before it, or 0
        // if there was none.
        if (ErrorWord error = walk_element(list, list_type, position, mode, file)) {
            TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
            break;
        }
        // Set on the default state before show_file, since a window that is refilled takes its
        // flags from there.
        set_flag(default_page_state().flags, page_flag_files_in_place, mode == 1);
        shown = show_file(file, hits);
        if (!shown || walk_must_stop())
            break;
        ++position;
    }
    return shown;
}

// A window each for the selected documents, each with a page slider over its pages.
int walk_documents(std::int16_t list, int hits, int nesting)
{
    ShowState& s = show_state();
    if (s.replace)
        close_all_windows();
    s.replace = false;
    std::vector<std::byte> record(kellist_record_size(LIST_DOCUMENTS));
    std::int32_t position = 0;
    int shown = 0;
    while (SpiListNextSelected(list, record, position) == 0) {
        // -1 tells the error path below whether a list was opened and needs closing.
        std::int16_t pages = -1;
        ErrorWord error = SpiListOpen(LIST_FILES, pages, 0, -1, 0);
        if (!error)
            error = SpiListCopyOne(list, position, pages);
        // list_walk counts and shows selected elements only, so the copied pages must all be
        // selected.
        if (!error)
            error = SpiListSelectAll(pages);
        if (error) {
            if (pages >= 0)
                SpiListClose(pages);
            TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
            break;
        }
        // Mode 2 makes a window with a slider copy this list, so it can be closed right after. The
        // raised nesting keeps the pages of one document together in one window, even with
        // MULTIWIN set.
        shown = list_walk(pages, hits, 2, nesting + 1);
        SpiListClose(pages);
        if (walk_must_stop())
            break;
        ++position;
    }
    return shown;
}

// Fills a window whose sliders the default state was prepared with, then sets the sliders.
int show_with_sliders(const IFile& first, bool page_read)
{
    PageState& d = default_page_state();
    // show_file_prepared is used because show_file would reset the lists just prepared. When the
    // first page could not be read, a window is still made if there are documents, so that the
    // slider can move to another one.
    const int shown = page_read || d.document_count > 0 ? show_file_prepared(first) : 0;
    if (!shown)
        return 0;
    PageState* state = active_page_state();
    if (!state)
        return shown;
    if (state->document_list >= 0) {
        // A document without pages must not leave an earlier page's content on show.
        if (state->page_count == 0) {
            TasClearGraphicsDisplay(1);
            TasClearTextDisplay(1);
        }
        // Slider positions count from 1. The range is set without redrawing, and the position
        // after it redraws once.
        SetScrollRange(state->document_slider, SB_CTL, 1, state->document_count, FALSE);
        SetScrollPos(state->document_slider, SB_CTL, state->document_position, TRUE);
        write_document_texts(*state);
    }
    // At least 1, so that a window without pages does not get a range from 1 to 0.
    SetScrollRange(state->page_slider, SB_CTL, 1, std::max(1, state->page_count), FALSE);
    SetScrollPos(state->page_slider, SB_CTL, state->page_position, TRUE);
    write_page_texts(*state);
    return shown;
}

// Pages or IFiles in one window with a page slider.
int walk_one_window(std::int16_t list, std::int32_t selected, int mode)
{
    PageState& d = default_page_state();
    // Starts as the caller's own list and is replaced by a copy in mode 2 only; comparing it with
    // list tells later which of the two it is.
    std::int16_t pages = list;
    std::vector<std::int32_t> positions;
    // The copy is walked by plain index with selected as its count, so positions stays empty. The
    // other modes keep the caller's list and need the positions of its selected elements.
    if (mode == 2) {
        ErrorWord error = SpiListOpen(LIST_FILES, pages, 0, -1, 0);
        if (!error)
            error = SpiListCopy(list, pages);
        if (error) {
            // If opening failed, pages may still be the caller's list, which must not be closed
            // here.
            if (pages >= 0 && pages != list)
                SpiListClose(pages);
            TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
            return 0;
        }
    } else if (ErrorWord error = selected_positions(list, selected, positions)) {
        TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
        return 0;
    }
    std::int32_t type = LIST_FILES;
    SpiListGetType(pages, type);
    IFile first;
    // Slider position 1 is the first selected element: with positions 1 and 4 this reads element
    // 1.
    if (element_file(pages, type, list_position(positions, 1), first) != 0) {
        if (pages != list)
            SpiListClose(pages);
        return 0;
    }
    // Has to run before the fields are filled, as it also clears the pending positions set below.
    reset_default_lists();
    // From here on the default state holds the list, and show_in_window passes it on to the
    // window.
    d.page_list = pages;
    d.page_position = 1;
    d.page_count = selected;
    show_state().pending_page_positions = std::move(positions);
    return show_with_sliders(first, true);
}

// Documents in one window with a document slider and a page slider.
int walk_document_window(std::int16_t list, std::int32_t selected, int hits, int mode, int nesting)
{
    PageState& d = default_page_state();
    std::vector<std::byte> record(kellist_record_size(LIST_DOCUMENTS));
    std::int32_t first_document = 0;
    std::int16_t pages = -1;
    // Finds the first selected document, whose pages fill the page slider at the start.
    ErrorWord error = SpiListNextSelected(list, record, first_document);
    if (!error)
        error = SpiListOpen(LIST_FILES, pages, 0, -1, 0);
    if (!error)
        error = SpiListCopyOne(list, first_document, pages);
    if (error) {
        if (pages >= 0)
            SpiListClose(pages);
        TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
        return 0;
    }
    // One document needs no document slider, so its pages go through list_walk as a list of their
    // own. Nesting is passed on unchanged: at the top level with MULTIWIN set, several pages get a
    // window each. A window with a slider copies the list in mode 2, so it can be closed here.
    if (selected == 1) {
        int shown = 0;
        if (ErrorWord selecting = SpiListSelectAll(pages))
            TasErr(display_frame(), walk_source, __LINE__, nullptr, selecting);
        else
            shown = list_walk(pages, hits, 2, nesting);
        SpiListClose(pages);
        return shown;
    }
    // Same scheme as for pages: mode 2 works on a copy, the other modes on the caller's list with
    // the positions of its selected documents.
    std::int16_t documents = list;
    std::vector<std::int32_t> positions;
    if (mode == 2) {
        error = SpiListOpen(LIST_DOCUMENTS, documents, 0, -1, 0);
        if (!error)
            error = SpiListCopy(list, documents);
    } else {
        error = selected_positions(list, selected, positions);
    }
    if (error) {
        SpiListClose(pages);
        if (documents >= 0 && documents != list)
            SpiListClose(documents);
        TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
        return 0;
    }
    IFile first;
    // A first document whose page cannot be read is no error here; the page slider then starts
    // with count and position 0.
    const bool page_read = element_file(pages, LIST_FILES, 0, first) == 0;
    std::int32_t count = 0;
    if (page_read)
        SpiListCount(pages, count);
    reset_default_lists();
    // Neither list is closed here, since the sliders go on reading from them.
    d.page_list = pages;
    d.page_count = page_read ? count : 0;
    d.page_position = page_read ? 1 : 0;
    d.document_list = documents;
    d.document_position = 1;
    d.document_count = selected;
    show_state().pending_document_positions = std::move(positions);
    return show_with_sliders(first, page_read);
}

int list_walk(std::int16_t list, int hits, int mode, int nesting)
{
    // The mode decides what becomes of the caller's list. Mode 0 takes it over: it is closed below
    // or kept by the one window with a slider. Mode 1 leaves it with the caller and uses its files
    // in place. Mode 2 leaves it too, but a window with a slider gets a copy. Nesting is 0 for a
    // list given by the user of this module and higher for the pages of a document in a
    // multiple-window walk.
    show_frame();
    PageState& d = default_page_state();
    std::int32_t type = 0;
    std::int32_t selected = 0;
    {
        WalkBusyCursor busy;
        set_flag(d.flags, page_flag_hits_marked, hits != 0);
        // In modes 0 and 2 the window is left with a list handed over or copied for it, so it owns
        // what it holds.
        set_flag(d.flags, page_flag_owns_lists, mode != 1);
        ErrorWord error = SpiListGetType(list, type);
        if (!error)
            error = SpiListSelected(list, selected);
        if (error) {
            TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
            return 0;
        }
    }
    // The frame has been shown by now, but no window is touched when nothing is selected.
    if (selected < 1)
        return 0;
    const bool multiple = (display_prefs() & MULTIWIN) != 0;
    int shown = 0;
    if (type == LIST_FILES || type == LIST_PAGES) {
        // A window each needs all three: several elements, the top level and MULTIWIN. Otherwise
        // several elements share one window with a slider.
        if (selected > 1 && nesting == 0 && multiple) {
            WalkBusyCursor busy;
            shown = walk_windows(list, type, hits, mode);
        } else if (selected == 1) {
            WalkBusyCursor busy;
            std::vector<std::byte> record(kellist_record_size(type));
            std::int32_t position = 0;
            IFile file;
            ErrorWord error = SpiListNextSelected(list, record, position);
            if (!error)
                error = walk_element(list, type, position, mode, file);
            if (error) {
                TasErr(display_frame(), walk_source, __LINE__, nullptr, error);
            } else {
                set_flag(d.flags, page_flag_files_in_place, mode == 1);
                shown = show_file(file, hits);
            }
        } else {
            set_flag(d.flags, page_flag_files_in_place, mode == 1);
            // Returns past the closing below, because the window goes on using the list.
            return walk_one_window(list, selected, mode);
        }
        // Windows made through show_file hold no list, so in mode 0 nothing refers to it any more.
        if (mode == 0)
            SpiListClose(list);
        return shown;
    }
    if (type == LIST_DOCUMENTS) {
        if (selected > 1 && multiple) {
            WalkBusyCursor busy;
            return walk_documents(list, hits, nesting);
        }
        return walk_document_window(list, selected, hits, mode, nesting);
    }
    return 0;
}

// Refills the active window or makes a new one, then loads the page into it.
int show_in_window(const IFile& file)
{
    ShowState& s = show_state();
    PageState& d = default_page_state();
    // The active window is refilled when it is the only one, MULTIWIN, APPEND and SHOWLINK are all
    // off and no link is being followed.
    const HWND active = active_page_window();
    const DisplayPrefs prefs = display_prefs();
    bool reuse = active && page_window_count() == 1 && (prefs & (MULTIWIN | APPEND | SHOWLINK)) == 0
        && !following_link();
    // A title that begins with "Scan" refills the active window whatever the preferences and the
    // number of windows.
    if (active && d.title.starts_with("Scan"))
        reuse = true;
    // Skipped on reuse, as it would close the very window that is to be refilled.
    if (s.replace && !reuse)
        close_all_windows();
    PageState* state = nullptr;
    if (reuse && page_state_of(active)) {
        state = page_state_of(active);
        // Runs while the state still holds the lists and positions of its old page; the lines
        // below overwrite them.
        clear_page_window(*state);
        state->title = d.title;
        state->page_list = d.page_list;
        state->document_list = d.document_list;
        state->page_position = d.page_position;
        state->document_position = d.document_position;
        state->page_count = d.page_count;
        state->document_count = d.document_count;
        state->flags = d.flags;
        // Only reached with a "Scan" title, since SHOWLINK rules out the ordinary reuse above.
        if (prefs & SHOWLINK)
            state->anchor_links.emplace();
        set_active_page_state(state);
    } else {
        const HWND window = TasCreateMDIChild(display_mdi_client(), 0);
        state = window ? page_state_of(window) : nullptr;
        // Without a window or its state the pending positions are left for the next
        // reset_default_lists to clear.
        if (!state)
            return 0;
        // The count includes the new window, so this maximizes the first window when a single one
        // is wanted.
        if (page_window_count() == 1 && (prefs & (MULTIWIN | APPEND)) == 0)
            SendMessage(display_mdi_client(), WM_MDIMAXIMIZE, handle_value(window));
    }
    ShownPage& shown = shown_page(*state);
    // Handed over before load_page, so the window has its own positions when the page loads. A
    // vector that was moved from has no fixed content, so the pending ones are cleared as well.
    shown.page_positions = std::move(s.pending_page_positions);
    shown.document_positions = std::move(s.pending_document_positions);
    s.pending_page_positions.clear();
    s.pending_document_positions.clear();
    return load_page(*state, file);
}

int show_file(const IFile& file, int hits)
{
    show_frame();
    set_flag(default_page_state().flags, page_flag_hits_marked, hits != 0);
    // A single file has no lists or sliders, so anything left from an earlier display is dropped
    // first.
    reset_default_lists();
    return show_in_window(file);
}

int display_file(const IFile* file, const char* title, int hits)
{
    // Leaves title, flags and windows as they are when the display cannot start.
    if (KelIsServerBusy() || !display_frame())
        return 0;
    // A null file means clear the display, and that counts as success.
    if (!file) {
        TasResetDisplay();
        return 1;
    }
    copy_title(title);
    // Without APPEND the new display replaces the open windows. The flag only records this; the
    // walks and show_in_window do the closing.
    show_state().replace = (display_prefs() & APPEND) == 0;
    // An earlier list shown in mode 1 may have left this flag set.
    default_page_state().flags &= ~page_flag_files_in_place;
    return show_file(*file, hits);
}

int display_list(std::int16_t list, int mode, const char* title, int hits)
{
    if (KelIsServerBusy() || !display_frame())
        return 0;
    // A negative handle clears the display, as a null file does in display_file.
    if (list < 0) {
        TasResetDisplay();
        return 1;
    }
    copy_title(title);
    show_state().replace = (display_prefs() & APPEND) == 0;
    return list_walk(list, hits, mode, 0);
}

} // namespace

int show_file_prepared(const IFile& file)
{
    // Unlike show_file this keeps the lists, positions and flags the caller has put in the default
    // state.
    show_frame();
    return show_in_window(file);
}

int TasDisplayFile(const IFile* file, const char* title)
{
    return display_file(file, title, 0);
}

int TasDisplayFileShowMatches(const IFile* file, const char* title)
{
    // The 1 sets page_flag_hits_marked for the page; TasDisplayFile clears it.
    return display_file(file, title, 1);
}

int TasDisplayList(std::int16_t list, int mode, const char* title)
{
    return display_list(list, mode, title, 0);
}

int TasDisplayListShowMatches(std::int16_t list, int mode, const char* title)
{
    return display_list(list, mode, title, 1);
}

ShowState& show_state()
{
    // Built on the first call and shared by all callers, who get a reference and so change the one
    // state.
    static ShowState state;
    return state;
}

ShownPage& shown_page(const PageState& state)
{
    // The entry belongs to the address of the page state, and asking for an unknown one adds an
    // empty entry.
    return show_state().pages[&state];
}

std::int32_t list_position(const std::vector<std::int32_t>& positions, std::int32_t slider_position)
{
    // With positions 1 and 4, slider position 2 gives element 4. With no positions, or a slider
    // position outside them, the result is the slider position minus one, so 3 gives 2.
    const std::int32_t index = slider_position - 1;
    if (positions.empty() || index < 0 || static_cast<std::size_t>(index) >= positions.size())
        return index;
    return positions[static_cast<std::size_t>(index)];
}

ErrorWord element_file(std::int16_t list, std::int32_t list_type, std::int32_t position, IFile& file)
{
    // Cleared first, so nothing from the caller's earlier element remains.
    file = IFile {};
    if (list_type == LIST_PAGES) {
        IPage page;
        if (ErrorWord error = SpiListGetPos(list, position, bytes_of(page)))
            return error;
        // A page element has no path, so the file names its page by document id, sequence and page
        // number.
        file.docid = page.docid.view();
        file.docseq = page.docseq;
        file.page = page.page;
        return 0;
    }
    // The record is read straight into the IFile, so any other list_type passed here must have
    // records of that layout.
    return SpiListGetPos(list, position, bytes_of(file));
}

HWND show_owner()
{
    return display_frame();
}

void show_reset()
{
    // Forgets the copy-data list's handle and the stored pages without closing the list;
    // close_copy_data_list does that.
    show_state() = ShowState {};
}
