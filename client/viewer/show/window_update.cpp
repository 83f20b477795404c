// Keeping a page window's controls, menus, sliders and title in step with its page, the
// slider and navigation commands, the flip to the other side, and the accessors of the
// active page.
#include "client/viewer/show/show.h"

#include "api/core/requests/api_send.h"
#include "api/core/wire/wire_types.h"
#include "base/formatter.h"
#include "base/paths.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/frame_ids.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/show/show_state.h"
#include "client/viewer/views/page_views.h"
#include "outside/kellist/kellist.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <cstdio>

using namespace win;

namespace {

// Side bits as they stand in image_comp and in IFile::second. A page with neither bit set has no
// other side, and the flip commands are greyed for it.
constexpr char side_front = 0x10;
constexpr char side_back = 0x20;
// flip_button is used on both the main and the search toolbar, the four numbers below on the main
// toolbar alone.
constexpr int flip_button = 25;
constexpr int zone_button = 2;
constexpr int annotate_button = 3;
constexpr int edit_button = 4;
constexpr int template_button = 5;
// A path shorter than 41 characters is shown whole. A longer one is cut to its first 3 characters,
// three dots and a tail of at most 34, so a cut title has at most 40.
constexpr std::size_t short_title_limit = 41;
constexpr std::size_t title_tail_limit = 34;
constexpr const char* update_source = "docdisp";

// The pattern must fit the argument types, as %hd does for the 16-bit docseq and page in
// document_page_title.
template <class... Values> std::string format(const char* pattern, const Values&... values)
{
    std::string text;
    zun_sprintf(nullptr, text, pattern, values...);
    return text;
}

// The text starts with its own space so callers can append it directly: "p3" becomes "p3 (Front)",
// and a page without side bits stays "p3". The front bit wins if both are set.
const char* side_text(char side_bits)
{
    if (side_bits & side_front)
        return " (Front)";
    if (side_bits & side_back)
        return " (Back)";
    return "";
}

void check(HMENU menu, UINT item, bool on)
{
    CheckMenuItem(menu, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// by tells whether item is a command id or, with MF_BYPOSITION, a zero-based place in the menu.
void enable(HMENU menu, UINT item, bool on, UINT by = MF_BYCOMMAND)
{
    EnableMenuItem(menu, item, by | (on ? MF_ENABLED : MF_GRAYED));
}

// Decides whether the graphics menu offers the OCR text and the text menu offers the image;
// buttons 11 and 18 of the search toolbar follow it too.
bool text_page(const PageState& state)
{
    return state.page_record.image_type == 'T' || state.page_record.image_type == 'J';
}

// Falls back to hand mode when the page lacks the flag that the current zone, annotate or edit
// mode needs, then shows the resulting mode on the main toolbar.
void apply_mode_coherence(PageState& state)
{
    const int mode = display_mode();
    if ((mode == mode_zone && !(state.flags & page_flag_graphic))
        || (mode == mode_annotate && !(state.flags & page_flag_server_document))
        || (mode == mode_edit && !(state.flags & page_flag_image)))
        set_display_mode(mode_hand);
    const HWND bar = display_main_toolbar();
    // display_mode() is asked again because the fallback above may just have changed it. The mode
    // value itself serves as the button number here.
    SendMessage(bar, toolbar_set_state, button_down, display_mode());
    // Buttons 23 and 24 stop at the ends of the scale range: at 3.0 the first is grey, at 0.1 the
    // second, and anywhere between both are enabled.
    if (display_mode() == mode_hand && state.view_kind == view_graphics) {
        enable_toolbar_button(bar, 23, state.scale < 3.0);
        enable_toolbar_button(bar, 24, state.scale > 0.1);
    }
}

void update_graphics_menu(const PageState& state, HMENU menu)
{
    const char side = state.page_record.image_comp;
    enable(menu, IDM_SHOW_OCR, text_page(state));
    check(menu, IDM_SHOW_OCR, false);
    enable(menu, IDM_FLIP_GRAPHICS, (side & (side_front | side_back)) != 0);
    // The negative entries are the codes for fill and fit, the others are percentages.
    static constexpr std::pair<int, UINT> zooms[] = {{-2, IDM_ZOOM_FILL}, {-1, IDM_ZOOM_FIT}, {25, IDM_ZOOM_25},
        {33, IDM_ZOOM_33}, {50, IDM_ZOOM_50}, {100, IDM_ZOOM_100}, {150, IDM_ZOOM_150}};
    // Only an exact zoom is ticked. A zoom of 33.5 casts to 33 but fails the second comparison, so
    // no item gets a tick.
    for (const auto& [zoom, item] : zooms)
        check(menu, item, static_cast<int>(state.zoom) == zoom && state.zoom == zoom);
    // Only a positive zoom is a percentage: 50 sets a draw scale of 0.5. The fill and fit codes
    // must not reach the division, so they leave the draw scale as it was.
    if (state.zoom > 0)
        set_draw_scale(state.zoom / 100.0);
    check(menu, IDM_GREY_SCALE, state.flags & page_flag_grey_scale);
    check(menu, IDM_VERTICAL_EMPHASIS, state.flags & page_flag_vertical_emphasis);
    check(menu, IDM_HORIZONTAL_EMPHASIS, state.flags & page_flag_horizontal_emphasis);
    check(menu, IDM_INVERT, state.flags & page_flag_inverted);
    // Grey scale and the two emphasis settings exclude each other in the menu: with grey on, the
    // emphasis items are grey and the two options below are enabled, and the reverse with it off.
    const bool grey = state.flags & page_flag_grey_scale;
    enable(menu, IDM_VERTICAL_EMPHASIS, !grey);
    enable(menu, IDM_HORIZONTAL_EMPHASIS, !grey);
    // These two items are addressed by place, counted from 0 with separators included. Inserting
    // an item before them in the first submenu would make the calls hit the wrong entries.
    if (const HMENU options = GetSubMenu(menu, 0)) {
        enable(options, 15, grey, MF_BYPOSITION);
        enable(options, 16, grey, MF_BYPOSITION);
    }
}

void update_text_menu(const PageState& state, HMENU menu)
{
    const char side = state.page_record.image_comp;
    enable(menu, IDM_SHOW_IMAGE, text_page(state));
    check(menu, IDM_SHOW_IMAGE, text_page(state));
    enable(menu, IDM_FLIP_TEXT, (side & (side_front | side_back)) != 0);
    const HWND search = display_search_toolbar();
    const bool document = !state.page_record.image_docid.empty();
    // A page of display_type 'A' gets button 11 only when it belongs to a document; without a
    // docid it stays grey.
    enable_toolbar_button(search, 11, text_page(state) || (state.display_type == 'A' && document));
    enable_toolbar_button(search, 18, text_page(state));
    // The search field is emptied only when the page has no matches, so the text stays in place
    // while its hits are on show. The toolbar may not exist yet, hence the null test.
    if (state.matches.empty())
        if (const HWND field = search ? GetDlgItem(search, search_field_id) : nullptr)
            SetWindowText(field, "");
}

// Compares what should be visible with what was last laid out and acts only when the visibility of
// a slider changes. Going from 3 pages to 5 does nothing here, going from 3 to 1 does. The
// laid-out counts are only read, so whoever lays out the window has to update them.
void relayout(PageState& state)
{
    const bool documents = state.document_list >= 0;
    const bool had_documents = state.document_count_laid_out > 0;
    const bool pages = state.page_count > 1;
    const bool had_pages = state.page_count_laid_out > 1;
    if (documents == had_documents && pages == had_pages)
        return;
    for (HWND control : {state.document_slider, state.document_caption, state.document_counter})
        ShowWindow(control, documents ? SW_SHOW : SW_HIDE);
    ShowWindow(state.header_bar, documents || pages ? SW_SHOW : SW_HIDE);
    // The size message makes the window place its controls again without a real change of size. -1
    // is none of the SIZE_ values Windows sends, so the two can be told apart.
    SendMessage(state.page_window, WM_SIZE, static_cast<WPARAM>(-1), 0);
}

// A title given by the caller comes first, then the document's id and page, and last the shortened
// path of a local file.
std::string window_title(const PageState& state)
{
    if (!state.title.empty())
        return state.title;
    const image_t& page = state.page_record;
    if (!page.image_docid.empty())
        return document_page_title(page.image_docid.view(), page.image_docseq, page.image_page, page.image_comp);
    return local_file_title(state.local_file);
}

void set_slider(HWND slider, int position)
{
    SetScrollPos(slider, SB_CTL, position, TRUE);
}

// Reads the page at the 1-based slider position of the window's page list.
ErrorWord read_slider_page(PageState& state, int position, IFile& file)
{
    // The list is asked for its type because element_file has to know which kind of record it
    // turns into an IFile. The slider position then goes through page_positions, which may name
    // just the selected elements.
    std::int32_t type = LIST_FILES;
    if (ErrorWord error = SpiListGetType(state.page_list, type))
        return error;
    return element_file(state.page_list, type, list_position(shown_page(state).page_positions, position), file);
}

// Turns the window to another document of its document list: a new page list with the
// document's pages. false on a list error (reported).
bool change_document(PageState& state, int position, IFile& first, bool& page_read)
{
    // The new list is opened and filled before the old one is closed, so an error leaves the
    // window on its present document with its page list intact.
    std::int16_t pages = -1;
    const std::int32_t at = list_position(shown_page(state).document_positions, position);
    ErrorWord error = SpiListOpen(LIST_FILES, pages, 0, -1, 0);
    if (!error)
        error = SpiListCopyOne(state.document_list, at, pages);
    if (error) {
        // pages is still -1 if the open itself failed, and then there is nothing to close.
        if (pages >= 0)
            SpiListClose(pages);
        TasErr(display_frame(), update_source, __LINE__, nullptr, error);
        return false;
    }
    if (state.page_list >= 0)
        SpiListClose(state.page_list);
    state.page_list = pages;
    // These positions belonged to the list just closed. Left in place they would pick wrong
    // elements of the new list; empty means every element in order.
    shown_page(state).page_positions.clear();
    // An unreadable first page does not undo the change of document: the function still returns
    // true, with page count and position 0 and both views cleared, and page_read tells the caller
    // not to load anything.
    page_read = element_file(pages, LIST_FILES, 0, first) == 0;
    std::int32_t count = 0;
    if (page_read)
        SpiListCount(pages, count);
    state.page_count = page_read ? count : 0;
    state.page_position = page_read ? 1 : 0;
    state.document_position = position;
    if (!page_read) {
        TasClearGraphicsDisplay(1);
        TasClearTextDisplay(1);
    }
    write_document_texts(state);
    return true;
}

// Moves a slider to the target as a thumb-position scroll does.
void move_slider(PageState& state, bool document_slider, int code, int thumb)
{
    // Both sliders share the stepping below; the flag only chooses which position and count apply.
    const int current = document_slider ? state.document_position : state.page_position;
    const int count = document_slider ? state.document_count : state.page_count;
    int target = current;
    switch (code) {
    // Arrows and the areas beside the thumb both move by one, not by a larger page step.
    case SB_LINELEFT:
    case SB_PAGELEFT:
        target = current - 1;
        break;
    case SB_LINERIGHT:
    case SB_PAGERIGHT:
        target = current + 1;
        break;
    // page_window_navigation also comes in through SB_THUMBPOSITION, with the target it has worked
    // out.
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        target = thumb;
        break;
    default:
        return;
    }
    const bool tracking = code == SB_THUMBTRACK;
    // Steps beyond either end are dropped here, so callers need not check them. The current
    // position counts as a move only while tracking: a thumb dragged from 3 to 5 and back to 3
    // must get the captions of 3 again.
    if (target < 1 || target > count || (target == current && !tracking))
        return;
    IFile file;
    bool page_read = false;
    if (document_slider) {
        if (tracking) {
            // Only the captions follow the thumb while it is dragged.
            IDocument document;
            const std::int32_t at = list_position(shown_page(state).document_positions, target);
            if (SpiListGetPos(state.document_list, at, std::as_writable_bytes(std::span(&document, 1))) == 0) {
                SetWindowText(state.document_caption,
                    document.docseq ? format("%s.%hd", document.docid.str().c_str(), document.docseq)
                                    : document.docid.str());
                SetWindowText(state.document_counter, format("%d of %d", target, state.document_count));
            }
            // document_position stays unchanged during the drag. Otherwise the release at the same
            // target would look like no move and the document would not be loaded. The page branch
            // below leaves page_position alone for the same reason.
            return;
        }
        if (!change_document(state, target, file, page_read))
            return;
        // The range comes before the position, which must lie within it. The lower bound of 1
        // keeps the range valid for a document with no readable page, and FALSE leaves the redraw
        // to set_slider.
        SetScrollRange(state.page_slider, SB_CTL, 1, std::max(1, state.page_count), FALSE);
        set_slider(state.document_slider, target);
        // Reads the caption's page from state.page_list, so it has to follow change_document,
        // which replaced that list.
        write_page_texts(state);
        set_slider(state.page_slider, state.page_position);
    } else {
        // The page is read before any state changes: on an error the position, the captions and
        // the slider still agree with the page on show.
        if (ErrorWord error = read_slider_page(state, target, file)) {
            TasErr(display_frame(), update_source, __LINE__, nullptr, error);
            return;
        }
        page_read = true;
        if (tracking) {
            write_slider_page_texts(state, file, target);
            return;
        }
        state.page_position = target;
        write_page_texts_of(state, file);
        set_slider(state.page_slider, target);
    }
    // Loading comes last because a failed fetch or view destroys the window; nothing here touches
    // state after it.
    if (page_read)
        load_page(state, file);
}

// Flips to the other side of a duplex page.
void flip_side(PageState& state)
{
    // A front side expects its back on the next page number, a back side its front on the previous
    // one: from front page 3 it asks for page 4 and wants the back bit there. Neither bit means
    // there is nothing to flip. The page position and the slider are not moved here.
    const image_t& page = state.page_record;
    const bool front = page.image_comp & side_front;
    const bool back = page.image_comp & side_back;
    std::int16_t target = page.image_page;
    if (front)
        target = static_cast<std::int16_t>(page.image_page + 1);
    else if (back && page.image_page > 1)
        target = static_cast<std::int16_t>(page.image_page - 1);
    else if (!back)
        return;
    const char expected = front ? side_back : side_front;
    image_t other;
    other.image_docid = page.image_docid.view();
    other.image_docseq = page.image_docseq;
    other.image_page = target;
    // A back side on page 1 keeps target at its own number, so no request is sent. Otherwise the
    // record read into other must also carry the expected side bit: a next page that is itself a
    // front does not count as the back of this one.
    const bool found = target != page.image_page
        && api_send(KelGetServerKel(), SvrRecRead, {pages_by_key, &other, WireSlot()}) == 0
        && (other.image_comp & expected);
    if (!found) {
        TasPromptErr(display_frame(), nullptr, "%s side is missing.", target >= page.image_page ? "Back" : "Front");
        return;
    }
    IFile file;
    file.docid = page.image_docid.view();
    file.docseq = page.image_docseq;
    file.page = target;
    load_page(state, file);
}

// Besides finding the state of the active page window it makes that state the active one. Null
// when no page window is active or the window has no state.
PageState* active_shown_state()
{
    const HWND window = active_page_window();
    PageState* state = window ? page_state_of(window) : nullptr;
    if (state)
        set_active_page_state(state);
    return state;
}

} // namespace

// With a document list the id already stands in the document caption, so the page caption is just
// "p3 (Front)"; without one it is "ABC.2  p3 (Front)", or "ABC  p3 (Front)" for docseq 0. A file
// with page 0 gets an empty caption. The position is a parameter because during a drag it differs
// from page_position.
void write_slider_page_texts(PageState& state, const IFile& file, int position)
{
    std::string caption;
    if (file.page != 0) {
        if (state.document_list >= 0)
            caption = format("p%hd%s", file.page, side_text(file.second));
        else if (file.docseq)
            caption = format("%s.%hd  p%hd%s", file.docid.str().c_str(), file.docseq, file.page, side_text(file.second));
        else
            caption = format("%s  p%hd%s", file.docid.str().c_str(), file.page, side_text(file.second));
    }
    SetWindowText(state.page_caption, caption);
    SetWindowText(state.page_counter, format("%d of %d", position, state.page_count));
}

void write_page_texts_of(PageState& state, const IFile& file)
{
    write_slider_page_texts(state, file, state.page_position);
}

// A page that cannot be read is not reported here: the caption is written from a default IFile
// instead, and the counter still shows position and count.
void write_page_texts(PageState& state)
{
    IFile file;
    if (state.page_list >= 0 && state.page_position > 0 && read_slider_page(state, state.page_position, file) != 0)
        file = IFile {};
    write_page_texts_of(state, file);
}

// With no document list or a failed read the caption is emptied rather than left showing the
// previous document.
void write_document_texts(PageState& state)
{
    IDocument document;
    const std::int32_t at = list_position(shown_page(state).document_positions, state.document_position);
    if (state.document_list < 0
        || SpiListGetPos(state.document_list, at, std::as_writable_bytes(std::span(&document, 1))) != 0)
        document = IDocument {};
    std::string caption;
    if (!document.docid.empty())
        caption = document.docseq ? format("%s.%hd", document.docid.str().c_str(), document.docseq)
                                  : document.docid.str();
    SetWindowText(state.document_caption, caption);
    SetWindowText(state.document_counter, format("%d of %d", state.document_position, state.document_count));
}

// Brings everything around the page in line with state and may be called again at any time, since
// each step sets its control from the current values. The mode comes first, because a page that
// cannot support it sends it back to hand.
void update_page_window(PageState& state)
{
    apply_mode_coherence(state);
    const char side = state.page_record.image_comp;
    const bool flips = (side & (side_front | side_back)) != 0;
    enable_toolbar_button(display_main_toolbar(), flip_button, flips);
    enable_toolbar_button(display_search_toolbar(), flip_button, flips);
    enable_toolbar_button(display_main_toolbar(), zone_button, state.flags & page_flag_graphic);
    enable_toolbar_button(display_main_toolbar(), annotate_button, state.flags & page_flag_server_document);
    enable_toolbar_button(display_main_toolbar(), edit_button, state.flags & page_flag_image);

    // Menu 1 belongs to graphics, 2 to text and 0 to no view; the menu is replaced only when the
    // wanted one is not already up.
    const int wanted_menu = state.view_kind == view_graphics ? 1 : state.view_kind == view_text ? 2 : 0;
    if (wanted_menu != display_menu_state())
        set_display_menu(state.view_kind);
    const bool graphics = state.view_kind == view_graphics;
    // With nothing on show the toolbars and views stay as they are. The main toolbar is shown for
    // graphics but not hidden for text, while the search toolbar is switched both ways.
    if (state.view_kind != view_nothing) {
        if (graphics)
            ShowWindow(display_main_toolbar(), SW_SHOW);
        ShowWindow(display_search_toolbar(), graphics ? SW_HIDE : SW_SHOW);
        ShowWindow(state.graphics_view, graphics ? SW_SHOW : SW_HIDE);
        ShowWindow(state.text_view, graphics ? SW_HIDE : SW_SHOW);
    }
    // Fetched only after set_display_menu, so that the ticks and greyed items go to the menu now
    // on the frame.
    if (const HMENU menu = display_frame() ? GetMenu(display_frame()) : nullptr) {
        if (graphics)
            update_graphics_menu(state, menu);
        else if (state.view_kind == view_text)
            update_text_menu(state, menu);
    }
    relayout(state);
    SetWindowText(state.page_window, window_title(state));
}

void page_window_slider(PageState& state, HWND slider, int code, int position)
{
    set_active_page_state(&state);
    // The null tests keep a missing handle from matching a slider this window does not have.
    if (slider && slider == state.document_slider)
        move_slider(state, true, code, position);
    else if (slider && slider == state.page_slider)
        move_slider(state, false, code, position);
}

// True means the command belongs here, even when it had no effect because there is no list; false
// leaves it to the caller.
bool page_window_navigation(PageState& state, int command)
{
    set_active_page_state(&state);
    switch (command) {
    case IDM_NEXT_PAGE:
    case IDM_PREVIOUS_PAGE:
    case IDM_LAST_PAGE:
    case IDM_FIRST_PAGE: {
        if (state.page_list < 0)
            return true;
        // The target may fall outside the list: Next on page 5 of 5 gives 6, which move_slider
        // drops without a message.
        const int target = command == IDM_NEXT_PAGE ? state.page_position + 1
            : command == IDM_PREVIOUS_PAGE         ? state.page_position - 1
            : command == IDM_LAST_PAGE             ? state.page_count
                                                   : 1;
        move_slider(state, false, SB_THUMBPOSITION, target);
        return true;
    }
    case IDM_NEXT_DOCUMENT:
    case IDM_PREVIOUS_DOCUMENT:
    case IDM_LAST_DOCUMENT:
    case IDM_FIRST_DOCUMENT: {
        if (state.document_list < 0)
            return true;
        const int target = command == IDM_NEXT_DOCUMENT ? state.document_position + 1
            : command == IDM_PREVIOUS_DOCUMENT         ? state.document_position - 1
            : command == IDM_LAST_DOCUMENT             ? state.document_count
                                                       : 1;
        move_slider(state, true, SB_THUMBPOSITION, target);
        return true;
    }
    case IDM_FLIP_GRAPHICS:
    case IDM_FLIP_TEXT:
        flip_side(state);
        return true;
    default:
        return false;
    }
}

// 0 when nothing is shown and 1 for a page without a list. With a list it is the slider position,
// counted from 1, not the page number within the document.
int TasDisplayGetPageNo()
{
    PageState* state = active_shown_state();
    if (!state || state->view_kind == view_nothing)
        return 0;
    if (state->page_list < 0)
        return 1;
    return state->page_position;
}

int TasDisplaySetPageNo(int position)
{
    if (KelIsServerBusy())
        return 0;
    PageState* state = active_shown_state();
    if (!state || state->page_list < 0 || position < 1 || position > state->page_count)
        return 0;
    // The page already on show counts as success and is not loaded again.
    if (position == state->page_position)
        return 1;
    IFile file;
    if (ErrorWord error = read_slider_page(*state, position, file)) {
        TasErr(display_frame(), update_source, __LINE__, nullptr, error);
        return 0;
    }
    // Slider, position and captions are set before the load, since a failed load destroys the
    // window they belong to.
    set_slider(state->page_slider, position);
    state->page_position = position;
    write_page_texts_of(*state, file);
    load_page(*state, file);
    return 1;
}

// file_name is left untouched when there is no active page; otherwise it is overwritten, possibly
// with an empty name, which also returns 0.
int TasDisplayGetFileName(std::string& file_name)
{
    PageState* state = active_shown_state();
    if (!state)
        return 0;
    file_name = shown_file(*state);
    return file_name.empty() ? 0 : 1;
}

// 0 is the answer for an unknown code and for no active page alike, so a caller cannot tell these
// from a real 0.
long TasDisplayGetValue(int code)
{
    PageState* state = active_shown_state();
    if (!state)
        return 0;
    const std::uint32_t flags = state->flags;
    switch (code) {
    case 1:
        return state->view_kind == view_graphics ? 1 : 0;
    case 2:
        return state->view_kind == view_text ? 1 : 0;
    case 3:
        // Drops any fraction, so 33.5 is reported as 33; fill and fit come out as -2 and -1.
        return static_cast<long>(state->zoom);
    case 4:
        return state->rotation;
    case 5:
        return state->edit_number;
    case 6:
        return state->display_type;
    case 7:
        // Counted from mode_hand, so hand mode is 0.
        return display_mode() - mode_hand;
    case 8:
        return state->brightness;
    case 9:
        return state->contrast;
    case 10:
        return (flags & page_flag_grey_scale) ? 1 : 0;
    case 11:
        return (flags & page_flag_vertical_emphasis) ? 1 : 0;
    case 12:
        return (flags & page_flag_horizontal_emphasis) ? 1 : 0;
    case 13:
        return (flags & page_flag_inverted) ? 1 : 0;
    case 15:
        return (flags & page_flag_hits_marked) ? 1 : 0;
    default:
        return 0;
    }
}

// The button changes only in zone mode with the main toolbar present, yet the result is 1 either
// way.
int TasSetDisplayTemplate(int on)
{
    if (display_mode() == mode_zone && display_main_toolbar())
        SendMessage(display_main_toolbar(), toolbar_set_state, on ? button_down : button_up, template_button);
    return 1;
}

HWND TasGetDisplayTemplateWnd()
{
    return show_state().template_window;
}

// Only remembers the handle. The template window enters itself when it opens and has to clear the
// entry when it goes, or a dead handle would stay here.
void TasSetDisplayTemplateWnd(HWND window)
{
    show_state().template_window = window;
}

void register_display_functions()
{
    DisplayFuncs functions;
    // A nonzero flag picks the variant that shows the matches. The small wrappers fit the table's
    // parameter types to those of the functions, as with the 16-bit list number below.
    functions.file = [](const IFile& page, int flag, const char* title) {
        return flag ? TasDisplayFileShowMatches(&page, title) : TasDisplayFile(&page, title);
    };
    functions.list = [](int list, int mode, const char* title) {
        return TasDisplayList(static_cast<std::int16_t>(list), mode, title);
    };
    functions.get_page_no = [] { return TasDisplayGetPageNo(); };
    functions.set_page_no = [](int page) { return TasDisplaySetPageNo(page); };
    functions.get_file_name = [](std::string& name) { return TasDisplayGetFileName(name); };
    functions.get_value = [](int code) { return TasDisplayGetValue(code); };
    functions.get_zone = TasDisplayGetZone;
    functions.set_zone = TasDisplaySetZone;
    TasRegisterDisplay(functions);
    set_link_activation(activate_page_link);
}

std::string document_page_title(std::string_view docid, std::int16_t docseq, std::int16_t page, char side_bits)
{
    // %s needs a terminated string, which a string_view does not promise, hence the copy. Document
    // ABC with docseq 2 and page 3 gives "ABC.2 p3"; docseq 0 is left out.
    const std::string id(docid);
    if (docseq)
        return format("%s.%hd p%hd%s", id.c_str(), docseq, page, side_text(side_bits));
    return format("%s p%hd%s", id.c_str(), page, side_text(side_bits));
}

std::string local_file_title(std::string_view path)
{
    if (is_temporary_path(path))
        return "File";
    if (path.size() < short_title_limit)
        return std::string(path);
    // The longest tail that begins at a separator after the third character and holds at
    // most 34 characters.
    for (std::size_t at = 3; at < path.size(); ++at) {
        // Scanning from the left makes the first tail that fits the longest one.
        if ((path[at] == '/' || path[at] == '\\') && path.size() - at <= title_tail_limit)
            return std::string(path.substr(0, 3)) + "..." + std::string(path.substr(at));
    }
    // Reached when no tail fits, for instance when the file name alone has 40 characters: the base
    // name is then shown uncut.
    return zun_basename(path);
}
