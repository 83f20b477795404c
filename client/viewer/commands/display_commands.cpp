/*
 * Carries out the menu and toolbar commands on the page of a display window. display_command reads
 * toolbar and button out of the command number, tries the zoom items next, and passes the rest to
 * handlers whose changes to the picture usually end in redisplay. apply_display_mode keeps button
 * groups, annotation tool and mouse action in step with the mode. TasDisplayClip takes the zone
 * drawn on the page and either clips the page, in edit mode, or magnifies it. Clipped copies are
 * numbered per window, and drop_edits and shown_file rebuild their names from that number.
 */
#include "client/viewer/commands/display_commands.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/wire/wire_types.h"
#include "base/log.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/cold/cold_copy.h"
#include "client/viewer/commands/commands_private.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/frame_ids.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/show/show.h"
#include "client/viewer/show/show_state.h"
#include "client/viewer/template/display_template.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/mdi.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>
#include <array>
#include <cstdio>

using namespace win;

namespace {

constexpr int commands_documents_table = 10037;
constexpr int colour_selected_first = 2;
constexpr int checkmark_selected_first = 1;
constexpr double largest_scale = 3.0;
// Just above largest_scale, so that a capped page fails the test scale < largest_scale and zoom in
// is disabled.
constexpr double magnify_cap = 3.01;
constexpr double smallest_scale = 0.1;
// Just below smallest_scale, so that the test scale > smallest_scale fails at the floor and zoom
// out is disabled.
constexpr double zoom_out_floor = 0.09;
constexpr double zoom_out_step = 0.75;
constexpr std::uint32_t cold_copy_permission = 0x8040;

struct CommandsState {
    // The mode whose buttons are enabled now; apply_display_mode disables that group before it
    // enables another.
    int mode_laid_out = mode_hand;
    // Set after the first fill, so that entering annotate mode again does not reset the chosen
    // colour and checkmark.
    bool lists_filled = false;
    std::string edited_copy; // the one module buffer of the edited-copy name
};

CommandsState& commands_state()
{
    static CommandsState state;
    return state;
}

struct ZoomItem {
    UINT item;
    double zoom;
};
// Positive values are percentages; -1 and -2 stand for fit and fill. The table serves both the
// unchecking and the lookup in display_command, so an item added to the menu must be added here to
// get either.
constexpr std::array<ZoomItem, 7> zoom_items {{{IDM_ZOOM_25, 25}, {IDM_ZOOM_33, 33}, {IDM_ZOOM_50, 50},
    {IDM_ZOOM_100, 100}, {IDM_ZOOM_150, 150}, {IDM_ZOOM_FIT, -1}, {IDM_ZOOM_FILL, -2}}};

HMENU frame_menu()
{
    return display_frame() ? GetMenu(display_frame()) : nullptr;
}

// Also used where the scale is set by mouse or button, since such a scale need not match an item
// of the menu.
void uncheck_zoom_items()
{
    if (const HMENU menu = frame_menu())
        for (const ZoomItem& zoom : zoom_items)
            CheckMenuItem(menu, zoom.item, MF_BYCOMMAND | MF_UNCHECKED);
}

// The main toolbar's zoom buttons as the scale allows them in hand mode.
void enable_zoom_buttons(const PageState& state)
{
    const HWND bar = display_main_toolbar();
    enable_toolbar_button(bar, button_zoom_in, state.scale < largest_scale);
    enable_toolbar_button(bar, button_zoom_out, state.scale > smallest_scale);
}

void zoom_command(PageState& state, double zoom, UINT item)
{
    uncheck_zoom_items();
    if (const HMENU menu = frame_menu())
        CheckMenuItem(menu, item, MF_BYCOMMAND | MF_CHECKED);
    state.zoom = zoom;
    // The default page state takes the zoom too, unlike in zoom_out and TasDisplayClip, which
    // change this page alone.
    default_page_state().zoom = zoom;
    new_annotation();
    state.scroll_x = 0;
    state.scroll_y = 0;
    redisplay(state);
    // This method sets the zoom but not the scale, so the buttons are judged after redisplay.
    if (display_mode() == mode_hand)
        enable_zoom_buttons(state);
}

// The grey-scale item decides which of emphasis and brightness and contrast apply.
void enable_grey_scale_items(const PageState& state)
{
    const HMENU menu = frame_menu();
    if (!menu)
        return;
    const bool grey = state.flags & page_flag_grey_scale;
    const UINT emphasis = MF_BYCOMMAND | (grey ? MF_GRAYED : MF_ENABLED);
    EnableMenuItem(menu, IDM_VERTICAL_EMPHASIS, emphasis);
    EnableMenuItem(menu, IDM_HORIZONTAL_EMPHASIS, emphasis);
    if (const HMENU options = GetSubMenu(menu, 0)) {
        // These two items are addressed by position, so an item inserted before them in this
        // submenu would shift the greying to the wrong entries.
        const UINT levels = MF_BYPOSITION | (grey ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(options, 15, levels);
        EnableMenuItem(options, 16, levels);
    }
}

void toggle_command(PageState& state, std::uint32_t bit, UINT item)
{
    // Flips the page's own bit first; the default state and the menu's check mark then follow the
    // page, even if they differed before.
    state.flags ^= bit;
    set_flag(default_page_state().flags, bit, state.flags & bit);
    const bool on = state.flags & bit;
    if (const HMENU menu = frame_menu())
        CheckMenuItem(menu, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    switch (bit) {
    case page_flag_grey_scale:
        enable_grey_scale_items(state);
        TasPixmSetGrayscale(on);
        break;
    case page_flag_vertical_emphasis:
        TasPixmSetVertEmph(on);
        break;
    case page_flag_horizontal_emphasis:
        TasPixmSetHorzEmph(on);
        break;
    // The inverted bit is what remains among the callers' bits. A new bit needs a case of its own,
    // or it would invert the page.
    default:
        TasPixmSetInvert(on);
        break;
    }
    redisplay(state);
}

// Brightness and contrast only change how the kit page is painted: a repaint serves.
void level_command(PageState& state, std::int32_t& level, int change, int (*apply)(int))
{
    // level refers to the field of the page state, so the change is kept. The ends hold: 250 + 10
    // gives 255, and 5 - 10 gives 1.
    level = std::clamp(level + change, 1, 255);
    apply(level);
    if (state.graphics_view)
        InvalidateRect(state.graphics_view, nullptr, FALSE);
}

void copy_graphics(PageState& state)
{
    double top = 0, left = 0, width = 0, height = 0;
    if (TasDisplayGetZone(&top, &left, &width, &height) == -1) {
        TasPromptErr(state.page_window, "TMPL_SMALLZONE");
        return;
    }
    if (image_page(state)) {
        TasPixmCopyPage(state.page_window, top, left, width, height);
        return;
    }
    if (state.display_type != 'C' && state.display_type != 'F')
        return;
    // A failed read or check does not end the copy here: the error is handed to TasColdCopyData as
    // its last argument. A page without a document keeps 0.
    ErrorWord permission = 0;
    if (page_has_document(state)) {
        doc_t document;
        document.doc_docid = state.page_record.image_docid.view();
        document.doc_docseq = state.page_record.image_docseq;
        // The document is read by its id and sequence first, because the permission check needs
        // the security type from its record.
        permission = api_send(KelGetServerKel(), SvrRecRead, {commands_documents_table, &document, WireSlot()});
        if (!permission) {
            std::string object_class = "D";
            std::string security = document.doc_sstype.str();
            permission = api_send(KelGetServerKel(), SvrCheckPerm,
                {&object_class, &security, static_cast<std::int32_t>(cold_copy_permission)});
        }
    }
    // A formatted page without a zone is copied whole: the client size stands for it.
    if (state.display_type == 'F' && width == 0 && height == 0) {
        width = state.client_width;
        height = state.client_height;
    }
    TasColdCopyData(state.page_window, state.form_file, state.second_file, state.local_file, top, left, width,
        height, state.display_type, std::nullopt, permission);
}

// Without a document there is no record key to delete by. The deletion comes before redisplay, so
// that the page is drawn without the old annotations.
void clear_annotation(PageState& state)
{
    if (!page_has_document(state))
        return;
    TasDeleteAnn(state.page_window, &state.page_record);
    new_annotation();
    redisplay(state);
}

// The OCR text of an image page in the page's own window (the text view) or in a second
// window below it.
void show_ocr_result(PageState& state)
{
    if (!ocr_record(state))
        return;
    const int prefs = display_prefs();
    // The page's own window is reused only when it is the sole one and neither preference asks for
    // more windows; otherwise the page is opened a second time further down.
    if (page_window_count() == 1 && !(prefs & (MULTIWIN | APPEND))) {
        // Read into a copy, so that a failed read leaves the page's record as it was.
        image_t record = state.page_record;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {pages_by_key, &record, WireSlot()})) {
            TasErr(display_frame(), commands_source, __LINE__, nullptr, error);
            return;
        }
        state.page_record = record;
        state.view_kind = view_text;
        // Set on the page and in the defaults; show_image_again clears both.
        state.flags |= page_flag_show_ocr;
        default_page_state().flags |= page_flag_show_ocr;
        // An empty second_file means there is no text file to show yet, so the page is loaded
        // rather than just shown again.
        if (state.second_file.empty())
            load_page(state, shown_page(state).file);
        else
            show_page_again(state);
        update_page_window(state);
        return;
    }
    const HWND old_window = state.page_window;
    IFile file;
    file.selected = 1;
    file.docid = state.page_record.image_docid.view();
    file.docseq = state.page_record.image_docseq;
    file.page = state.page_record.image_page;
    // The flags and the preference are changed for the one call that opens the second window and
    // are then put back, so that pages opened later follow the user's own settings.
    const std::uint32_t old_flags = default_page_state().flags;
    set_display_prefs(prefs | APPEND);
    default_page_state().flags |= page_flag_show_ocr;
    TasDisplayFile(&file, nullptr);
    default_page_state().flags = old_flags;
    set_display_prefs(prefs);
    const HWND new_window = active_page_window();
    // Without a new active window nothing is moved; the old window would otherwise be squeezed
    // into half the area with nothing below it.
    if (const HWND client = display_mdi_client(); client && new_window && new_window != old_window) {
        RECT area;
        GetClientRect(client, &area);
        const int half = area.bottom / 2;
        MoveWindow(old_window, 0, 0, area.right, half, TRUE);
        // The lower window takes what is left, so no line is lost on odd heights: 601 splits into
        // 300 and 301.
        MoveWindow(new_window, 0, half, area.right, area.bottom - half, TRUE);
    }
}

// The way back from show_ocr_result in the same window: view kind and both flags are reversed, and
// the image is loaded only if the page has no local file yet.
void show_image_again(PageState& state)
{
    if (!ocr_record(state))
        return;
    state.view_kind = view_graphics;
    state.flags &= ~page_flag_show_ocr;
    default_page_state().flags &= ~page_flag_show_ocr;
    if (state.local_file.empty())
        load_page(state, shown_page(state).file);
    else
        show_page_again(state);
    update_page_window(state);
}

// The main toolbar asks for the reload and the search toolbar does not. The note is keyed to
// document, sequence and page, hence the refusal without a document.
void insertion_note(PageState& state, bool reload)
{
    if (!page_has_document(state))
        return;
    ann_t record;
    record.ann_docid = state.page_record.image_docid.view();
    record.ann_docseq = state.page_record.image_docseq;
    record.ann_page = state.page_record.image_page;
    record.ann_type = 'I';
    if (TasAnnotationNote(display_frame(), record) == 1 && reload) {
        load_annotation(state.page_record, 0, 0, 0, nullptr, 0);
        if (state.graphics_view)
            InvalidateRect(state.graphics_view, nullptr, FALSE);
    }
}

// Gives null while there is no main toolbar, in which case the ShowWindow calls on the result have
// no effect.
HWND main_control(int id)
{
    const HWND bar = display_main_toolbar();
    return bar ? GetDlgItem(bar, id) : nullptr;
}

// Which annotation controls a tool uses.
void show_annotation_controls(int tool)
{
    const bool checkmark = tool == annotation_tool_checkmark;
    const bool text = tool == annotation_tool_text;
    ShowWindow(main_control(toolbar_colour_list), SW_SHOW);
    ShowWindow(main_control(toolbar_checkmark_list), checkmark ? SW_SHOW : SW_HIDE);
    ShowWindow(main_control(toolbar_text_size), text ? SW_SHOW : SW_HIDE);
    ShowWindow(main_control(toolbar_stamp_list), text ? SW_SHOW : SW_HIDE);
}

constexpr std::array<int, 2> hand_group {button_zoom_in, button_zoom_out};
constexpr std::array<int, 1> zone_group {button_template};
// The numbers are the button ids main_toolbar_command switches on: 11 is the insertion note, 13 to
// 16 the rotations, 17 the clip and 18 the save.
constexpr std::array<int, 7> annotate_group {6, 7, 8, 9, 10, 11, 12};
constexpr std::array<int, 6> edit_group {13, 14, 15, 16, 17, 18};

void enable_group(int mode, bool enable)
{
    const HWND bar = display_main_toolbar();
    if (!bar)
        return;
    // A generic lambda, because the groups are arrays of different sizes and so of different
    // types.
    auto each = [&](auto group) {
        for (int id : group)
            enable_toolbar_button(bar, id, enable);
    };
    switch (mode) {
    case mode_hand:
        // The zoom buttons have pictures of their own for disabled: they are shown or hidden.
        for (int id : hand_group)
            ShowWindow(get_toolbar_button(bar, id, nullptr), enable ? SW_SHOW : SW_HIDE);
        break;
    case mode_zone:
        each(zone_group);
        break;
    case mode_annotate:
        each(annotate_group);
        break;
    case mode_edit:
        each(edit_group);
        break;
    default:
        break;
    }
}

// The four rotation buttons act as one choice: the pressed one goes down and the others up. The
// angle is absolute, not added to the last one: button 15 gives (15 - 13) * 90 = 180.
void rotation_command(PageState& state, int button)
{
    const HWND bar = display_main_toolbar();
    for (int id = button_rotate_0; id <= button_rotate_0 + 3; ++id)
        set_button_state(bar, id, id == button ? button_down : button_up);
    state.rotation = (button - button_rotate_0) * 90;
    redisplay(state);
    // The mouse action follows the clip button, which a rotation leaves as it was.
    TasSetGraphicsMouseAction(button_state(bar, button_clip) == button_down ? mouse_clip : mouse_nothing);
}

void tool_command(int tool)
{
    const HWND bar = display_main_toolbar();
    // Button 11 is left out of the choice: it opens the insertion note at once and does not select
    // a tool.
    for (int id : {6, 7, 8, 9, 10, 12})
        set_button_state(bar, id, id == tool ? button_down : button_up);
    set_annotation_tool(tool);
    show_annotation_controls(tool);
}

void zoom_out(PageState& state)
{
    // From 1.0 the eighth step gives about 0.1001 and the ninth about 0.075, which is raised to
    // 0.09.
    double scale = state.scale * zoom_out_step;
    if (scale < smallest_scale)
        scale = zoom_out_floor;
    state.scale = scale;
    // redisplay passes on the zoom, not the scale, so both must be set together: 0.75 becomes 75.
    state.zoom = scale * 100;
    uncheck_zoom_items();
    new_annotation();
    // Moves the view towards the page's origin and stops at 0: with a client width of 600, a
    // scroll of 400 becomes 200 - 150 = 50, and a scroll of 100 becomes 0.
    state.scroll_x = std::max(0, state.scroll_x / 2 - state.client_width / 4);
    state.scroll_y = std::max(0, state.scroll_y / 2 - state.client_height / 4);
    const HWND bar = display_main_toolbar();
    // Zooming out also leaves magnifying: the button goes up, and the mouse pans again.
    set_button_state(bar, button_zoom_in, button_up);
    enable_toolbar_button(bar, button_zoom_in, true);
    TasSetGraphicsMouseAction(mouse_pan);
    redisplay(state);
    enable_toolbar_button(bar, button_zoom_out, state.scale > smallest_scale);
}

bool main_toolbar_command(PageState& state, int button)
{
    const HWND bar = display_main_toolbar();
    switch (button) {
    // The ids of these four buttons are the mode values themselves, so the button is passed on as
    // the mode.
    case mode_hand:
    case mode_zone:
    case mode_annotate:
    case mode_edit:
        apply_display_mode(&state, button);
        return true;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
        tool_command(button);
        return true;
    case button_template: {
        const int open = button_state(bar, button_template) == button_down ? 1 : 0;
        TasSetDisplayTemplateWnd(show_template_window(display_frame(), open, display_settings_file().c_str()));
        return true;
    }
    case button_insertion_note:
        insertion_note(state, true);
        return true;
    case 13:
    case 14:
    case 15:
    case 16:
        rotation_command(state, button);
        return true;
    case button_clip:
        TasSetGraphicsMouseAction(button_state(bar, button_clip) == button_down ? mouse_clip : mouse_nothing);
        return true;
    case button_save:
        save_edited_image(state);
        return true;
    case button_zoom_in:
        TasSetGraphicsMouseAction(button_state(bar, button_zoom_in) == button_down ? mouse_magnify : mouse_pan);
        return true;
    case button_zoom_out:
        zoom_out(state);
        return true;
    case button_flip:
        page_window_navigation(state, IDM_FLIP_GRAPHICS);
        return true;
    default:
        return false;
    }
}

// Some ids are shared with the main toolbar but act on the text: 18 saves the OCR text instead of
// the image, and 25 flips the text. The two toolbars therefore need separate switches.
bool search_toolbar_command(PageState& state, int button)
{
    switch (button) {
    case button_insertion_note:
        insertion_note(state, false);
        return true;
    case button_save:
        save_ocr_text(state);
        return true;
    case button_search_up:
        search_text(state, false);
        return true;
    case button_search_down:
        search_text(state, true);
        return true;
    case button_flip:
        page_window_navigation(state, IDM_FLIP_TEXT);
        return true;
    default:
        return false;
    }
}

// The last stop of display_command: false from here means that the command was not handled at all.
bool text_view_command(PageState& state, int command)
{
    const HWND text = state.text_view;
    switch (command) {
    case IDM_UNDO:
        SendMessage(text, WM_UNDO);
        return true;
    case IDM_COPY_TEXT:
        SendMessage(text, WM_COPY);
        return true;
    case IDM_CUT:
        SendMessage(text, WM_CUT);
        return true;
    case IDM_PASTE:
        SendMessage(text, WM_PASTE);
        return true;
    case IDM_SELECT_ALL:
        SendMessage(text, EM_SETSEL, 0, -1);
        return true;
    default:
        return false;
    }
}

} // namespace

CommandBusyCursor::CommandBusyCursor(HWND window)
    : window_(window)
{
    TasTimeoutCursor(window_, 1);
}

// Runs on early returns too, so a failing command does not leave the busy cursor on.
CommandBusyCursor::~CommandBusyCursor()
{
    TasTimeoutCursor(window_, 0);
}

int button_state(HWND toolbar, int id)
{
    return toolbar ? static_cast<int>(SendMessage(toolbar, toolbar_get_state, 0, id)) : 0;
}

void set_button_state(HWND toolbar, int id, int state)
{
    if (toolbar)
        SendMessage(toolbar, toolbar_set_state, static_cast<WPARAM>(state), id);
}

// The page is made the active one first, because the kit calls that follow take no page argument.
void redisplay(PageState& state)
{
    set_active_page_state(&state);
    // A kit page needs just its new scale and rotation. Other views are shown again in full, and a
    // failure there ends before annotations are loaded.
    if (image_page(state) && state.view_kind == view_graphics) {
        TasPixmSetScaleRotate(state.zoom, state.rotation, 0, state.client_width, state.client_height);
        TasRefreshGraphics(0);
    } else if (!show_page_again(state)) {
        return;
    }
    const int mode = display_mode();
    // Annotate mode shows annotations regardless of the preference, hand mode only with SHOWANN,
    // and the zone and edit modes load none here.
    const bool shows_annotations = mode == mode_annotate || (mode == mode_hand && (display_prefs() & SHOWANN));
    if (shows_annotations && !(state.flags & page_flag_annotations_loaded)) {
        load_annotation(state.page_record, 0, 0, 0, nullptr, 0);
        if (!state.annotations.empty() && state.graphics_view)
            InvalidateRect(state.graphics_view, nullptr, FALSE);
    }
}

// state may be null, as when no page is open: toolbar, tool and mouse action are then set without
// touching a page.
void apply_display_mode(PageState* state, int mode)
{
    CommandsState& s = commands_state();
    const HWND bar = display_main_toolbar();
    // Set before anything else, because redisplay further down reads the mode to decide on the
    // annotations.
    set_display_mode(mode);
    for (int id = mode_hand; id <= mode_edit; ++id)
        if (is_toolbar_button_enabled(bar, id))
            set_button_state(bar, id, id == mode ? button_down : button_up);
    if (mode == mode_annotate) {
        ShowWindow(main_control(toolbar_colour_list), SW_SHOW);
        for (int id : {toolbar_checkmark_list, toolbar_text_size, toolbar_stamp_list})
            ShowWindow(main_control(id), SW_HIDE);
        if (!s.lists_filled) {
            fill_colour_list(main_control(toolbar_colour_list));
            fill_checkmark_list(main_control(toolbar_checkmark_list));
            SendMessage(main_control(toolbar_colour_list), CB_SETCURSEL, colour_selected_first);
            SendMessage(main_control(toolbar_checkmark_list), CB_SETCURSEL, checkmark_selected_first);
            s.lists_filled = true;
        }
    } else {
        for (int id : {toolbar_colour_list, toolbar_checkmark_list, toolbar_text_size, toolbar_stamp_list})
            ShowWindow(main_control(id), SW_HIDE);
    }
    // A rotation not yet saved is dropped here, even when the current mode is chosen again.
    if (state && state->rotation != 0) {
        state->rotation = 0;
        redisplay(*state);
    }
    // Choosing the same mode again leaves the group as it is, so buttons disabled singly, such as
    // zoom in at the largest scale, stay disabled.
    if (mode != s.mode_laid_out) {
        enable_group(s.mode_laid_out, false);
        enable_group(mode, true);
        s.mode_laid_out = mode;
    }
    if (mode == mode_annotate)
        set_annotation_tool(annotation_tool_hand);
    else if (mode == mode_edit)
        set_annotation_tool(button_rotate_0);
    switch (mode) {
    case mode_hand:
        set_button_state(bar, button_zoom_in, button_up);
        TasSetGraphicsMouseAction(mouse_pan);
        break;
    case mode_zone:
        TasSetGraphicsMouseAction(mouse_zone);
        break;
    case mode_annotate:
        TasSetGraphicsMouseAction(mouse_annotate);
        break;
    default:
        // Edit mode lands here, and a clip button still down from earlier takes effect again.
        TasSetGraphicsMouseAction(button_state(bar, button_clip) == button_down ? mouse_clip : mouse_nothing);
        break;
    }
    TasRefreshDisplay(0);
}

// A toolbar command carries the toolbar's id in the low byte and the button above it: button 18 of
// the main toolbar arrives as 18 * 256 + main_toolbar_id.
bool display_command(PageState& state, int command, LPARAM)
{
    set_active_page_state(&state);
    const int toolbar = command & 0xFF;
    // Buttons run from 1 to 127. A menu command outside that range whose low byte happens to equal
    // the toolbar's id falls through to the menu switch.
    if (toolbar == main_toolbar_id && (command >> 8) > 0 && (command >> 8) < 0x80)
        return main_toolbar_command(state, command >> 8);
    if (toolbar == search_toolbar_id && (command >> 8) > 0 && (command >> 8) < 0x80)
        return search_toolbar_command(state, command >> 8);
    for (const ZoomItem& zoom : zoom_items)
        if (static_cast<UINT>(command) == zoom.item) {
            zoom_command(state, zoom.zoom, zoom.item);
            return true;
        }
    switch (command) {
    case IDM_SHOW_OCR:
        show_ocr_result(state);
        return true;
    case IDM_PRINT_GRAPHICS:
        if (image_page(state))
            print_image_page(state);
        else
            print_cold_page(state);
        return true;
    case IDM_HELP_GRAPHICS:
        TasShowHelp(state.page_window, "GRPHDISP", nullptr);
        return true;
    case IDM_GREY_SCALE:
        toggle_command(state, page_flag_grey_scale, IDM_GREY_SCALE);
        return true;
    // Brighter lowers the level and darker raises it, while the two contrast items go the way
    // their names say.
    case IDM_BRIGHTER:
        level_command(state, state.brightness, -10, TasPixmSetBrightness);
        return true;
    case IDM_DARKER:
        level_command(state, state.brightness, 10, TasPixmSetBrightness);
        return true;
    case IDM_MORE_CONTRAST:
        level_command(state, state.contrast, 10, TasPixmSetContrast);
        return true;
    case IDM_LESS_CONTRAST:
        level_command(state, state.contrast, -10, TasPixmSetContrast);
        return true;
    case IDM_VERTICAL_EMPHASIS:
        toggle_command(state, page_flag_vertical_emphasis, IDM_VERTICAL_EMPHASIS);
        return true;
    case IDM_HORIZONTAL_EMPHASIS:
        toggle_command(state, page_flag_horizontal_emphasis, IDM_HORIZONTAL_EMPHASIS);
        return true;
    case IDM_INVERT:
        toggle_command(state, page_flag_inverted, IDM_INVERT);
        return true;
    case IDM_COPY_GRAPHICS:
        copy_graphics(state);
        return true;
    case IDM_CLEAR_ANNOTATION:
        clear_annotation(state);
        return true;
    case IDM_SHOW_IMAGE:
        show_image_again(state);
        return true;
    case IDM_PRINT_TEXT:
        // On an image page with OCR text the text is in second_file; elsewhere the shown text is
        // local_file itself.
        print_text(state, ocr_record(state) ? state.second_file : state.local_file);
        return true;
    case IDM_HELP_TEXT:
        TasShowHelp(state.page_window, "TEXTDISP", nullptr);
        return true;
    case IDM_SEARCH_DOWN:
        search_text(state, true);
        return true;
    case IDM_SEARCH_UP:
        search_text(state, false);
        return true;
    case IDM_FONT:
        choose_text_font(state);
        return true;
    default:
        return text_view_command(state, command);
    }
}

// Returns 1 when the page was clipped or magnified and 0 when nothing changed. An empty zone, as
// from a plain click, is an error in edit mode but magnifies around the point in the others.
int TasDisplayClip(HWND view, int, int, const PageZone& zone)
{
    PageState* found = page_state_of(GetParent(view));
    if (!found)
        return 0;
    PageState& state = *found;
    set_active_page_state(&state);
    const bool empty = zone.right <= zone.left || zone.bottom <= zone.top;
    const HWND bar = display_main_toolbar();
    if (display_mode() == mode_edit) {
        if (empty) {
            TasPromptErr(view, "TMPL_NOZONE");
            return 0;
        }
        CommandBusyCursor busy(view);
        // Raised first so that the new copy gets a name of its own; a failure lowers it again, and
        // shown_file goes on answering the previous copy.
        ++state.edit_number;
        const std::string copy = edited_copy_name(state.window_number, state.edit_number);
        const RECT rectangle {zone.left, zone.top, zone.right, zone.bottom};
        if (copy.empty() || !TasPixmClipPage(rectangle, copy)) {
            --state.edit_number;
            return 0;
        }
        // One press of the button serves one clip; the next needs it pressed again.
        set_button_state(bar, button_clip, button_up);
        TasSetGraphicsMouseAction(mouse_nothing);
        show_page_again(state);
        return 1;
    }

    uncheck_zoom_items();
    double left = zone.left, top = zone.top, right = zone.right, bottom = zone.bottom;
    const double client_width = state.client_width;
    const double client_height = state.client_height;
    if (empty) {
        // A quarter of the client size on either side makes a zone of half the client, so a click
        // magnifies twice: with a width of 800, a click at 500 gives 300 to 700. Near an edge the
        // zone is cut to the image.
        left = std::clamp(left - state.client_width / 4, 0.0, static_cast<double>(state.image_width));
        right = std::clamp(right + state.client_width / 4, 0.0, static_cast<double>(state.image_width));
        top = std::clamp(top - state.client_height / 4, 0.0, static_cast<double>(state.image_height));
        bottom = std::clamp(bottom + state.client_height / 4, 0.0, static_cast<double>(state.image_height));
    }
    const double width = right - left;
    const double height = bottom - top;
    // Keeps the divisions that follow from a zero divisor, for instance when clamping has left no
    // width.
    if (width <= 0 || height <= 0 || client_width <= 0 || client_height <= 0)
        return 0;
    // The smaller ratio lets the whole zone fit: 200 by 300 in a client of 800 by 600 gives min(4,
    // 2) = 2.
    double factor = std::min(client_width / width, client_height / height);
    const double old_scale = state.scale;
    double scale = old_scale * factor;
    if (scale > largest_scale) {
        scale = magnify_cap;
        // The factor is worked out again to match the capped scale: from an old scale of 2, a
        // factor of 2 would give 4, so it becomes 3.01 / 2 = 1.505.
        factor = old_scale > 0 ? magnify_cap / old_scale : 1;
        // At the smaller factor more than the zone is visible, and half the surplus goes to either
        // side to keep the zone centred: 800 / 1.505 is about 532, so a zone 400 wide moves left
        // by about 66.
        left -= (client_width / factor - width) / 2;
        top -= (client_height / factor - height) / 2;
    }
    state.scale = scale;
    state.zoom = scale * 100;
    new_annotation();
    // The zone's corner in the new scale: a left of 300 at factor 2 scrolls to 600. Centring may
    // have made it negative, hence the floor of 0.
    state.scroll_x = std::max(0, static_cast<int>(left * factor));
    state.scroll_y = std::max(0, static_cast<int>(top * factor));
    set_button_state(bar, button_zoom_in, button_up);
    TasSetGraphicsMouseAction(mouse_pan);
    redisplay(state);
    enable_toolbar_button(bar, button_zoom_out, true);
    enable_toolbar_button(bar, button_zoom_in, state.scale < largest_scale);
    return 1;
}

// Builds the name from the two numbers, so callers need not store it: window 1 and edit 2 give
// edit0102.tmp. The result is empty when there is no temporary folder, which callers must check;
// it is a copy that later calls do not change.
std::string edited_copy_name(int window, int edit)
{
    std::string& name = commands_state().edited_copy;
    name.clear();
    const auto folder = KelTempFolder();
    if (!folder)
        return name;
    // Room for two integers of full length, sign included, with the fixed parts.
    char file[48];
    std::snprintf(file, sizeof file, "edit%02d%02d.tmp", window, edit);
    name = *folder + "/" + file;
    return name;
}

// TasDisplayClip lowers the number after a failed clip, so the numbers from 1 to edit_number are
// those of copies that were made. The count is cleared last, since the loop depends on it.
void drop_edits(PageState& state)
{
    for (int edit = 1; edit <= state.edit_number; ++edit) {
        const std::string copy = edited_copy_name(state.window_number, edit);
        if (!copy.empty())
            delete_temporary_copy(copy);
    }
    state.edit_number = 0;
}

// The newest clipped copy stands in for the page's file. Without edits, on a page that is not an
// image, or without a temporary folder, the answer is local_file.
std::string shown_file(const PageState& state)
{
    if (state.edit_number > 0 && image_page(state)) {
        std::string copy = edited_copy_name(state.window_number, state.edit_number);
        if (!copy.empty())
            return copy;
    }
    return state.local_file;
}

// Afterwards hand mode counts as laid out, and the lists are filled again on the next entry into
// annotate mode.
void display_commands_reset()
{
    commands_state() = CommandsState {};
}
