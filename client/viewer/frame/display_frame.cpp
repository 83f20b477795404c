/*
 * Builds and runs the top-level MDI window in which pages are shown, and keeps its handles, menus,
 * settings and mode in one process-wide FrameState. TasCreateDisplay registers function tables and
 * window classes, loads the menus and then creates the window, whose WM_CREATE handler starts the
 * imaging modules and reads the settings; the toolbars follow once that window exists. Commands
 * reach display_frame_proc, which handles the window-level ones and passes the rest to the active
 * page window. Closing writes placement and preferences, and WM_DESTROY releases what creation
 * acquired. Page windows are visited through EnumChildWindows callbacks that filter out other
 * children.
 */
#include "client/viewer/frame/display_frame.h"

#include "api/core/services/tiff_operations.h"
#include "base/profile.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/cold/cold_copy.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_pictures.h"
#include "client/viewer/cold/cold_tiff.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/drivers/isis_scanner.h"
#include "client/viewer/drivers/scan_drivers.h"
#include "client/viewer/frame/display_preferences.h"
#include "client/viewer/frame/frame_ids.h"
#include "client/viewer/frame/frame_state.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "client/viewer/show/show.h"
#include "client/viewer/template/display_template.h"
#include "client/viewer/views/page_views.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/mdi.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

#include <cctype>
#include <charconv>

using namespace win;

namespace {

constexpr const char* frame_class = "DocDisplay";
constexpr const char* page_class = "KelDisplay";
constexpr std::size_t settings_file_limit = 12;
constexpr std::size_t title_limit = 40;

// Classes, menus and controls take this one module handle; the HINSTANCE given to TasCreateDisplay
// is not used. Unregistering must use the same handle as registering, because Windows looks up a
// class by name and module.
HINSTANCE library()
{
    return &taswimag_resources;
}

// Fills in one table entry; position y and the 24 by 24 size are the same throughout. Of the
// bitmaps, index 2 is not set here and keeps the default of ToolbarButton. A null name means that
// the button has no picture for that state.
constexpr ToolbarButton button(int id, int x, int state, int cycle, const char* disabled,
    const char* up, const char* down, const char* pressed)
{
    ToolbarButton record;
    record.identifier = id;
    record.x = x;
    record.y = 4;
    record.width = 24;
    record.height = 24;
    record.state = state;
    record.cycle = cycle;
    record.disabled_bitmap = disabled;
    record.bitmaps[0] = up;
    record.bitmaps[1] = down;
    record.bitmaps[3] = pressed;
    return record;
}

// The main toolbar: the mode buttons, then the groups each mode shows (zoom and template in
// hand and zone modes, the annotation tools, rotation, clip and save in edit mode).
constexpr std::array<ToolbarButton, 22> main_button_table {{
    button(1, 4, 1, 0, nullptr, "HAND", "HANDD", "HANDP"),
    button(2, 28, -1, 0, "ZONEX", "ZONE", "ZONED", "ZONEP"),
    button(3, 52, -1, 0, "ANNX", "ANN", "ANND", "ANNP"),
    button(4, 76, -1, 0, "EDITX", "EDIT", "EDITD", "EDITP"),
    button(25, 104, -1, 1, "FLIPX", "FLIP", nullptr, "FLIPP"),
    button(23, 132, -1, 2, "MAGUPX", "MAGUP", "MAGUPD", "MAGUPP"),
    button(24, 156, -1, 1, "MAGDOWNX", "MAGDOWN", nullptr, "MAGDOWNP"),
    button(5, 132, -1, 2, nullptr, "TMPL", "TMPLD", "TMPLP"),
    button(6, 132, -1, 0, nullptr, "ARROW", "ARROWD", "ARROWP"),
    button(7, 156, -1, 0, nullptr, "UNDERLN", "UNDERLND", "UNDERLNP"),
    button(8, 180, -1, 0, nullptr, "CHECK", "CHECKD", "CHECKP"),
    button(9, 204, -1, 0, nullptr, "TEXT", "TEXTD", "TEXTP"),
    button(10, 228, -1, 0, nullptr, "SNOTE", "SNOTED", "SNOTEP"),
    button(11, 252, -1, 1, nullptr, "INSERT", nullptr, "INSERTP"),
    button(12, 276, -1, 0, nullptr, "STRIKE", "STRIKED", "STRIKEP"),
    button(13, 132, -1, 0, nullptr, "R0", "R0D", "R0P"),
    button(14, 156, -1, 0, nullptr, "R90", "R90D", "R90P"),
    button(15, 180, -1, 0, nullptr, "R180", "R180D", "R180P"),
    button(16, 204, -1, 0, nullptr, "R270", "R270D", "R270P"),
    button(17, 232, -1, 2, nullptr, "CLIP", "CLIPD", "CLIPP"),
    button(18, 260, -1, 1, nullptr, "SAVE", nullptr, "SAVEP"),
    ToolbarButton {},
}};

// Identifiers 11, 18 and 25 also occur in the main table, so an identifier names a button only
// together with its toolbar. That is why set_no_page_state disables button 25 on each bar
// separately. As in the main table, the last entry is a default record: create_toolbar receives a
// bare pointer and no count.
constexpr std::array<ToolbarButton, 6> search_button_table {{
    button(19, 250, 0, 1, nullptr, "SRCHUP", nullptr, "SRCHUPP"),
    button(20, 274, 0, 1, nullptr, "SRCHDN", nullptr, "SRCHDNP"),
    button(11, 302, 0, 1, nullptr, "INSERT", nullptr, "INSERTP"),
    button(18, 330, 0, 1, nullptr, "SAVE", nullptr, "SAVEP"),
    button(25, 358, -1, 1, "FLIPX", "FLIP", nullptr, "FLIPP"),
    ToolbarButton {},
}};

// A placement setting as a number; a value that is not one counts as missing.
int placement(const char* key, int fallback)
{
    std::string text;
    // A zero result, for a missing or empty setting, gives the fallback without any parsing.
    if (!KelGetPrivateProfileString(frame_section, key, "", text, 32, frame_state().settings_file.c_str(),
            frame_settings_level))
        return fallback;
    std::string_view value = text;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    // For example, " +12 " becomes "12" and is read as 12.
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole text has to be consumed: "12px" stops at the "p" and gives the fallback, and so
    // does a number too large for int. A leading minus is accepted, since a window may start left
    // of or above the screen.
    if (value.empty() || error != std::errc() || end != value.data() + value.size())
        return fallback;
    return number;
}

bool register_frame_classes()
{
    WNDCLASS frame;
    frame.style = CS_HREDRAW | CS_VREDRAW;
    frame.lpfnWndProc = display_frame_proc;
    frame.hInstance = library();
    frame.hIcon = LoadIcon(library(), IDI_DISPLAY);
    // Windows takes a system colour index plus one in place of a brush handle here, so no brush
    // has to be created or freed.
    frame.hbrBackground = handle_from<HBRUSH>(COLOR_APPWORKSPACE + 1);
    frame.lpszClassName = frame_class;
    if (!RegisterClass(frame)) {
        MessageBox(nullptr, "Error registering DocDisplay class", nullptr, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // The page class starts as a copy of the frame class, so a change to the style, icon or module
    // above applies to page windows too. Only the procedure, the extra bytes, the background and
    // the name differ.
    WNDCLASS page = frame;
    page.lpfnWndProc = page_window_proc;
    // Reserves room for one pointer in each page window.
    page.cbWndExtra = sizeof(void*);
    page.hbrBackground = GetStockBrush(BLACK_BRUSH);
    page.lpszClassName = page_class;
    if (!RegisterClass(page)) {
        MessageBox(nullptr, "Error registering KelDisplay class", nullptr, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

void register_tables()
{
    TasWinPrintInit();
    register_display_functions();
    TasRegisterPCScan(scanner_driver_functions());
    // The kit's table is taken as the base and two of its entries are replaced before
    // registration. The replacements have to come before KelTiffRegister, which is given the
    // finished table.
    TiffFuncs tiff = kit_tiff_operations();
    tiff.form_to_tiff = cold_form_to_tiff;
    tiff.add_annotation_to_tiff = annotation_tiff_operation;
    KelTiffRegister(tiff);
    TasRegisterColdCopyFunc(cold_copy_forward);
}

// Adds only WS_CHILD to the given style. A control made without WS_VISIBLE stays hidden until some
// code shows it, which the annotation controls of the main toolbar rely on.
HWND make_control(HWND parent, const char* class_name, const char* text, DWORD style, int x, int y,
    int width, int height, int id)
{
    return CreateWindowEx(0, class_name, text, WS_CHILD | style, x, y, width, height, parent,
        control_id(id), library(), nullptr);
}

// Runs after the frame exists, because s.frame is the parent of both bars. The bars occupy the
// same strip at the top, so the search bar is hidden at the end and the main bar is the one seen
// first.
void create_toolbars(int width)
{
    FrameState& s = frame_state();
    // The constant tables are copied into FrameState and the toolbars are given these copies, so a
    // second creation starts again from the original button states.
    s.main_buttons = main_button_table;
    s.search_buttons = search_button_table;
    s.main_toolbar = create_toolbar(library(), s.frame, 0, 0, width, toolbar_height, 1,
        main_toolbar_id, s.main_buttons.data());
    if (s.main_toolbar) {
        const DWORD list = CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED;
        // For a combo box the height of 200 includes the dropped-down list, not just the closed
        // field.
        make_control(s.main_toolbar, "combobox", "", list, 304, 4, 44, 200, toolbar_colour_list);
        make_control(s.main_toolbar, "combobox", "", WS_VSCROLL | list, 352, 4, 44, 200,
            toolbar_checkmark_list);
        // The text size field starts at x 352, just like the checkmark list above, so the two
        // cannot usefully be visible at once.
        make_control(s.main_toolbar, "edit", "14",
            WS_BORDER | ES_NUMBER | ES_WANTRETURN | ES_AUTOHSCROLL, 352, 4, 36, 24, toolbar_text_size);
        const HWND stamps = make_control(
            s.main_toolbar, "combobox", "", CBS_DROPDOWNLIST, 392, 4, 96, 200, toolbar_stamp_list);
        set_annotation_toolbar(s.main_toolbar);
        load_annstamp(stamps);
    }
    s.search_toolbar = create_toolbar(library(), s.frame, 0, 0, width, toolbar_height, 1,
        search_toolbar_id, s.search_buttons.data());
    if (s.search_toolbar) {
        const HWND label = CreateWindowEx(0, "static", "Search:", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP,
            4, 6, 58, 20, s.search_toolbar, nullptr, library(), nullptr);
        // A static control would otherwise draw its label in the old system font.
        SendMessage(label, WM_SETFONT, handle_value(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        make_control(s.search_toolbar, "edit", "", WS_VISIBLE | WS_BORDER | ES_WANTRETURN | ES_AUTOHSCROLL,
            49, 4, 196, 24, search_field_id);
        ShowWindow(s.search_toolbar, SW_HIDE);
    }
}

// The frame's create message: the kit, the MDI client, the default page state, the
// settings font and the preferences.
LRESULT create_frame(HWND frame)
{
    FrameState& s = frame_state();
    // Stored before anything else because CreateWindowEx has not returned yet, and code called
    // from here may ask display_frame() for the window.
    s.frame = frame;
    set_device_dpi(screen_xdpi(), screen_ydpi());
    TasPixmInit();
    TasPixmViewInit();
    TasPixmScanInit();
    TasColdSetFontAttributes();

    CLIENTCREATESTRUCT client;
    // The frame menu must already be loaded at this point. Index 1, counted from zero, is its
    // second pop-up, to which the MDI client appends the list of open pages.
    client.hWindowMenu = GetSubMenu(s.menus[0], 1);
    client.idFirstChild = IDM_FIRST_CHILD;
    RECT area;
    GetClientRect(frame, &area);
    // The client area starts below the toolbar strip. The height is kept from going negative: an
    // area 20 high gives 0 rather than -12.
    s.mdi_client = CreateWindowEx(0, MDICLIENT_CLASS, "",
        WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, toolbar_height,
        area.right, std::max<LONG>(0, area.bottom - toolbar_height), frame, control_id(mdi_client_id),
        library(), &client);
    if (!s.mdi_client) {
        MessageBox(frame, "Could not create MDI client window.", nullptr, MB_OK);
        // A result of -1 from WM_CREATE makes CreateWindowEx fail, and TasCreateDisplay then
        // reports the failure and returns null.
        return -1;
    }

    // This is the state that new page windows copy, so it is reset completely before the settings
    // are applied; nothing from an earlier frame in the same process is carried over.
    PageState& state = s.default_state;
    state = PageState {};
    state.view_kind = view_nothing;
    state.zoom = KelGetPrivateProfileInt(frame_section, "Size", 100, s.settings_file.c_str(), frame_settings_level);
    state.page_list = -1;
    state.document_list = -1;
    state.brightness = 128;
    state.contrast = 128;
    state.flags = page_flag_vertical_emphasis | page_flag_horizontal_emphasis;
    s.mode = mode_hand;
    set_annotation_tool(annotation_tool_hand);
    // Zoom is held in percent and the drawing code takes a factor: a "Size" of 50 gives 0.5, and
    // the default of 100 gives 1.0.
    set_draw_scale(state.zoom / 100.0);

    std::string font;
    KelGetPrivateProfileString(frame_section, "Font", "1", font, 256, s.settings_file.c_str(), frame_settings_level);
    s.font = read_font_setting(font);
    state.font_choice = s.font.choice;

    load_display_prefs();
    TasSetGraphicsMouseAction(mouse_pan);
    TasRegisterClip(TasDisplayClip);
    init_annotation();

    WNDCLASS rich_edit;
    // A missing rich edit class is reported, but creation goes on and the frame can still be used.
    if (!GetClassInfo(nullptr, RICHEDIT_CLASS, &rich_edit))
        MessageBox(nullptr, "Could not load RICHED32.DLL!", nullptr, MB_OK);
    return 0;
}

// Close: an owned frame (or the signature capture's) only hides on an ordinary close;
// otherwise the placement, zoom and font are written (not for a maximised frame), the
// preferences saved and the frame destroyed.
LRESULT close_frame(HWND frame, WPARAM wParam)
{
    FrameState& s = frame_state();
    // A nonzero wParam is the way to force a real close of a frame that would otherwise just be
    // hidden. Hiding returns before any setting is written, so placement and preferences are
    // stored only on a real close.
    if (wParam == 0 && (s.owner || s.title == "Capture Signature Display")) {
        s.shown = false;
        ShowWindow(frame, SW_HIDE);
        return 0;
    }
    // The rectangle of a maximised window is the screen size, and storing it would lose the normal
    // placement. Zoom and font sit in the same block, so they are skipped as well.
    if (!IsZoomed(frame)) {
        RECT place;
        GetWindowRect(frame, &place);
        const char* file = s.settings_file.c_str();
        auto write = [&](const char* key, const std::string& value) {
            KelWritePrivateProfileString(frame_section, key, value.c_str(), file, frame_settings_level);
        };
        // GetWindowRect gives outer screen coordinates, which are also what CreateWindowEx takes,
        // so the frame reopens where it was. For example, left 100 and right 522 are stored as X
        // 100 and Width 422.
        write("X", std::to_string(place.left));
        write("Y", std::to_string(place.top));
        write("Width", std::to_string(place.width()));
        write("Height", std::to_string(place.height()));
        // The zoom is written as a whole number, because create_frame reads it back with an
        // integer call; any fraction is dropped.
        write("Size", std::to_string(static_cast<int>(s.default_state.zoom)));
        write("Font", write_font_setting(s.font));
    }
    save_display_prefs();
    // The default handling of WM_CLOSE destroys the window, which leads to destroy_frame through
    // WM_DESTROY.
    return DefFrameProc(frame, s.mdi_client, WM_CLOSE, wParam, 0);
}

void destroy_frame()
{
    FrameState& s = frame_state();
    close_copy_data_list();
    TasColdCloseForm();
    TasWinPrintFree();
    free_annotation();
    // The three imaging modules are released in the reverse of the order in which create_frame
    // starts them.
    TasPixmScanFree();
    TasPixmViewFree();
    TasPixmFree();
    image_buffers_free();
    drop_temporary_template();
    set_annotation_toolbar(nullptr);
    const bool owned = s.owner != nullptr;
    // The handles are cleared so that later calls see that no frame exists:
    // TasTranslateDisplayAccel, TasShowDisplay and TasRefreshDisplay test them before acting.
    s.frame = nullptr;
    s.mdi_client = nullptr;
    s.main_toolbar = nullptr;
    s.search_toolbar = nullptr;
    for (HMENU& menu : s.menus) {
        DestroyMenu(menu);
        menu = nullptr;
    }
    DestroyAcceleratorTable(s.graphics_keys);
    DestroyAcceleratorTable(s.text_keys);
    s.graphics_keys = nullptr;
    s.text_keys = nullptr;
    // A frame without an owner is the program's main window, so its end also closes the help and
    // ends the message loop. With an owner, that window's loop has to keep running.
    if (!owned) {
        TasShowHelp(nullptr, nullptr, nullptr);
        PostQuitMessage(0);
    }
}

// Declared ahead because TasRefreshDisplay passes it as a callback before its definition further
// down.
BOOL refresh_page_window(HWND window, LPARAM redraw);

} // namespace

// The state is built on the first call and then shared by the whole process, so at most one frame
// is supported at a time.
FrameState& frame_state()
{
    static FrameState state;
    return state;
}

LRESULT display_frame_proc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam)
{
    FrameState& s = frame_state();
    switch (message) {
    case WM_CREATE:
        return create_frame(frame);
    case WM_DESTROY:
        destroy_frame();
        return 0;
    case WM_SIZE: {
        // The new client width and height arrive packed in the low and high words of lParam. At
        // 800 by 600 the toolbars become 800 by 32 and the MDI client 800 by 568, starting at y
        // 32.
        const int width = LOWORD(static_cast<std::uintptr_t>(lParam));
        const int height = HIWORD(static_cast<std::uintptr_t>(lParam));
        // The first WM_SIZE can arrive during CreateWindowEx, before create_toolbars has run, so
        // either handle may still be null.
        for (HWND toolbar : {s.main_toolbar, s.search_toolbar})
            if (toolbar)
                MoveWindow(toolbar, 0, 0, width, toolbar_height, TRUE);
        if (s.mdi_client)
            MoveWindow(s.mdi_client, 0, toolbar_height, width, std::max(0, height - toolbar_height), TRUE);
        // Returns without DefFrameProc, whose own handling of WM_SIZE would stretch the MDI client
        // over the full area and under the toolbars.
        return 0;
    }
    case WM_SETFOCUS:
        // For this message wParam is the window that lost the focus. When it is not the owner, the
        // owner is shown as well; SW_SHOWNA does so without activating it, so the focus stays
        // here. The frame is shown again only if it is meant to be seen.
        if (s.owner && handle_from<HWND>(wParam) != s.owner) {
            ShowWindow(s.owner, SW_SHOWNA);
            if (s.shown)
                ShowWindow(frame, SW_SHOWNA);
        }
        return 0;
    case WM_CLOSE:
        return close_frame(frame, wParam);
    case WM_DRAWITEM: {
        const auto* item = from_lparam<const DRAWITEMSTRUCT>(lParam);
        // An item number of -1 is what Windows sends for an empty combo box, where there is no
        // entry to draw.
        if (!item || item->itemID == static_cast<UINT>(-1))
            return 0;
        if (item->itemAction & ODA_DRAWENTIRE)
            DrawEntireItem(*item);
        else if (item->itemAction & ODA_SELECT)
            HandleSelectionState(*item);
        return 0;
    }
    case WM_COPYDATA:
        display_copy_data(frame, from_lparam<const COPYDATASTRUCT>(lParam));
        return TRUE;
    case WM_MEASUREITEM:
        if (auto* item = from_lparam<MEASUREITEMSTRUCT>(lParam))
            item->itemHeight = 20;
        return TRUE;
    case WM_COMMAND: {
        // Looked up once per command; it is null when no page is open, and the cases below that
        // need a page test for that.
        const HWND active = active_page_window();
        switch (LOWORD(wParam)) {
        case IDM_CLOSE_DISPLAY:
            PostMessage(frame, WM_CLOSE);
            return 0;
        case IDM_PREFERENCES:
            // Only a result of 1, the OK button, calls for a repaint. The page state is looked up
            // after the dialog has closed, because OK refreshes the page windows and may change
            // them.
            if (show_display_prefs(frame) == 1 && active)
                if (const PageState* state = page_state_of(active); state && state->graphics_view)
                    InvalidateRect(state->graphics_view, nullptr, FALSE);
            return 0;
        case IDM_CASCADE:
            SendMessage(s.mdi_client, WM_MDICASCADE);
            return 0;
        case IDM_TILE_HORIZONTALLY:
            SendMessage(s.mdi_client, WM_MDITILE, MDITILE_HORIZONTAL);
            return 0;
        case IDM_TILE_VERTICALLY:
            SendMessage(s.mdi_client, WM_MDITILE, MDITILE_VERTICAL);
            return 0;
        case IDM_ARRANGE_ICONS:
            SendMessage(s.mdi_client, WM_MDIICONARRANGE);
            return 0;
        case IDM_NEXT_WINDOW:
            // The last argument gives the direction: 0 goes to the next window and 1, in the case
            // below, to the previous one.
            SendMessage(s.mdi_client, WM_MDINEXT, handle_value(active), 0);
            return 0;
        case IDM_PREVIOUS_WINDOW:
            SendMessage(s.mdi_client, WM_MDINEXT, handle_value(active), 1);
            return 0;
        case IDM_CLOSE_WINDOW:
            if (active)
                SendMessage(s.mdi_client, WM_MDIDESTROY, handle_value(active));
            return 0;
        case IDM_CLOSE_ALL:
            EnumChildWindows(s.mdi_client, close_page_window, 0);
            return 0;
        default:
            if (active)
                SendMessage(active, WM_COMMAND, wParam, lParam);
            // Must run even after the page has had the command: DefFrameProc is what activates a
            // page chosen from the window list, whose identifiers start at IDM_FIRST_CHILD.
            return DefFrameProc(frame, s.mdi_client, message, wParam, lParam);
        }
    }
    default:
        return DefFrameProc(frame, s.mdi_client, message, wParam, lParam);
    }
}

// The order of the steps matters: the settings file name is needed by placement and create_frame,
// the menus by create_frame, and the toolbars by set_no_page_state. The owner is only remembered;
// CreateWindowEx is given no parent, and the owner affects the minimize box and the close and
// focus rules.
HWND TasCreateDisplay(HINSTANCE, HWND owner, const char* settings_file, const char* title, signed char show)
{
    FrameState& s = frame_state();
    s.owner = owner;
    s.settings_file = std::string(settings_file ? settings_file : "").substr(0, settings_file_limit);
    // A null title keeps the one already in the state.
    if (title)
        s.title = std::string(title).substr(0, title_limit);
    register_tables();
    if (!register_frame_classes())
        return nullptr;

    const int screen_width = GetSystemMetrics(SM_CXFULLSCREEN);
    const int screen_height = GetSystemMetrics(SM_CYFULLSCREEN);
    int x = placement("X", 0);
    int y = placement("Y", 0);
    int width = placement("Width", 422);
    int height = placement("Height", 514);
    // Keeps a position only if part of the frame would lie on the screen. With width 422, x -100
    // ends at 322 and is kept, while x -500 ends at -78 and becomes 0. The sum is done in long
    // long so that extreme stored values cannot overflow int. The test uses the stored width,
    // before it is corrected below.
    if (!(x < screen_width && static_cast<long long>(x) + width > 0))
        x = 0;
    if (!(y < screen_height && static_cast<long long>(y) + height > 0))
        y = 0;
    // An unusable size is replaced rather than clipped: on a screen 1920 wide, a stored width of
    // 2500 becomes 960.
    if (width <= 0 || width > screen_width)
        width = screen_width / 2;
    if (height <= 0 || height > screen_height)
        height = screen_height - 1;

    s.menus[0] = LoadMenu(library(), IDR_FRAME_MENU);
    s.menus[1] = LoadMenu(library(), IDR_GRAPHICS_MENU);
    s.menus[2] = LoadMenu(library(), IDR_TEXT_MENU);
    s.graphics_keys = LoadAccelerators(library(), IDR_GRAPHICS_KEYS);
    s.text_keys = LoadAccelerators(library(), IDR_TEXT_KEYS);
    s.menu_state = 0;

    const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX
        | (owner ? 0 : WS_MINIMIZEBOX);
    const HWND frame = CreateWindowEx(0, frame_class, s.title, style, x, y, width, height, nullptr,
        s.menus[0], library(), nullptr);
    if (!frame) {
        MessageBox(nullptr, "Display window creation failed!", nullptr, MB_OK);
        return nullptr;
    }
    RECT area;
    GetClientRect(frame, &area);
    create_toolbars(area.right);
    set_no_page_state();

    // Set before ShowWindow, because showing can give the frame the focus, and the WM_SETFOCUS
    // handler reads this flag.
    s.shown = show != 0;
    ShowWindow(frame, show ? SW_SHOW : SW_HIDE);
    UpdateWindow(frame);
    return frame;
}

int TasTranslateDisplayAccel(MSG* message)
{
    const FrameState& s = frame_state();
    if (!s.frame || !message)
        return 0;
    // The MDI keys, such as Ctrl+F4, are tried first, and a message they consume is not offered to
    // the page keys.
    const bool mdi_keys = s.mdi_client && TranslateMDISysAccel(s.mdi_client, message);
    if (!mdi_keys) {
        const PageState* state = page_state_of(active_page_window());
        if (state && state->view_kind != view_nothing) {
            // Accelerators are sent to the frame as WM_COMMAND, and display_frame_proc hands on to
            // the active page those it does not handle itself. A page that shows nothing has no
            // keys.
            const HACCEL keys = state->view_kind == view_graphics ? s.graphics_keys : s.text_keys;
            if (TranslateAccelerator(s.frame, keys, message))
                return 1;
        }
    }
    return mdi_keys ? 1 : 0;
}

void TasDestroyDisplay()
{
    // The classes go even when a close already destroyed the frame: otherwise no frame
    // could be made again in this process.
    FrameState& s = frame_state();
    // DestroyWindow runs destroy_frame before it returns, so the windows are gone when the classes
    // are unregistered; a class with a living window cannot be removed. This route bypasses
    // close_frame and therefore stores no settings.
    if (s.frame)
        DestroyWindow(s.frame);
    UnregisterClass(frame_class, library());
    UnregisterClass(page_class, library());
}

// Does not change the shown flag; code that wants the frame to count as visible calls
// set_display_frame_shown.
void TasShowDisplay(int command)
{
    const FrameState& s = frame_state();
    if (!s.frame || (command == SW_SHOWNA && !s.shown))
        return;
    ShowWindow(s.frame, command);
}

int TasResetDisplay()
{
    FrameState& s = frame_state();
    if (s.mdi_client)
        EnumChildWindows(s.mdi_client, close_page_window, 0);
    if (s.frame)
        set_no_page_state();
    // Repeats until the cursor is reported as off, so several outstanding requests for it are all
    // ended.
    while (TasIsTimeoutCursorOn())
        TasTimeoutCursor(s.frame, 0);
    return 0;
}

void TasRefreshDisplay(int redraw)
{
    const FrameState& s = frame_state();
    if (s.mdi_client)
        EnumChildWindows(s.mdi_client, refresh_page_window, redraw);
}

namespace {

// Keeps a page window's link queue in step with SHOWLINK and shows it again (the display
// functions fill that in) or repaints it.
BOOL refresh_page_window(HWND window, LPARAM redraw)
{
    const FrameState& s = frame_state();
    // EnumChildWindows also visits windows nested inside the pages, so anything whose parent is
    // not the MDI client is passed over. The result is TRUE on each path, because FALSE would end
    // the enumeration and leave later pages unrefreshed.
    if (GetWindow(window, GW_OWNER) || GetParent(window) != s.mdi_client)
        return TRUE;
    PageState* state = page_state_of(window);
    if (!state)
        return TRUE;
    // While a link is being followed, pages that a link did not open are left as they are.
    if ((display_prefs() & SHOWLINK) && s.following_link && !state->opened_by_link)
        return TRUE;
    // The page is made the active state while it is refreshed, and the previous one is kept so
    // that it can be put back.
    PageState* previous = set_active_page_state(state);
    if (display_prefs() & SHOWLINK) {
        if (!state->anchor_links)
            state->anchor_links.emplace();
    } else {
        state->anchor_links.reset();
    }
    if (redraw && !show_page_again(*state)) {
        // After a failed show, this page is not put back as the active state: if it was also the
        // previous one, the active state becomes null.
        set_active_page_state(previous == state ? nullptr : previous);
        return TRUE;
    }
    if (state->graphics_view)
        InvalidateRect(state->graphics_view, nullptr, FALSE);
    set_active_page_state(previous);
    return TRUE;
}

} // namespace

HWND display_frame()
{
    return frame_state().frame;
}

HWND display_mdi_client()
{
    return frame_state().mdi_client;
}

HWND display_main_toolbar()
{
    return frame_state().main_toolbar;
}

HWND display_search_toolbar()
{
    return frame_state().search_toolbar;
}

bool display_frame_shown()
{
    return frame_state().shown;
}

void set_display_frame_shown(bool shown)
{
    frame_state().shown = shown;
}

const std::string& display_settings_file()
{
    return frame_state().settings_file;
}

const std::string& display_title()
{
    return frame_state().title;
}

const SettingsFont& settings_font()
{
    return frame_state().font;
}

int display_mode()
{
    return frame_state().mode;
}

void set_display_mode(int mode)
{
    frame_state().mode = mode;
}

bool following_link()
{
    return frame_state().following_link;
}

void set_following_link(bool following)
{
    frame_state().following_link = following;
}

int display_menu_state()
{
    return frame_state().menu_state;
}

void set_display_menu(int view_kind)
{
    FrameState& s = frame_state();
    const int wanted = view_kind == view_graphics ? 1 : view_kind == view_text ? 2 : 0;
    // Without an MDI client or a loaded menu nothing changes, including menu_state, so
    // display_menu_state keeps reporting the menu last set.
    if (!s.mdi_client || !s.menus[wanted])
        return;
    // The "&Window" pop-up is the second of the frame menu and the third of the page menus.
    const HMENU window_menu = GetSubMenu(s.menus[wanted], wanted == 0 ? 1 : 2);
    SendMessage(s.mdi_client, WM_MDISETMENU, handle_value(s.menus[wanted]),
        static_cast<LPARAM>(handle_value(window_menu)));
    // WM_MDISETMENU does not redraw the menu bar by itself.
    DrawMenuBar(s.frame);
    s.menu_state = wanted;
}

void set_no_page_state()
{
    FrameState& s = frame_state();
    // As the hand button would: the hand mode's buttons and mouse action.
    apply_display_mode(nullptr, mode_hand);
    set_annotation_tool(annotation_tool_hand);
    if (s.search_toolbar) {
        ShowWindow(s.search_toolbar, SW_HIDE);
        enable_toolbar_button(s.search_toolbar, 25, false);
    }
    if (s.main_toolbar) {
        // Button 1 is the hand button; it is shown pressed to match the mode set above.
        SendMessage(s.main_toolbar, toolbar_set_state, button_down, 1);
        for (int id : {2, 3, 4, 23, 24, 25})
            enable_toolbar_button(s.main_toolbar, id, false);
        for (int id : {toolbar_colour_list, toolbar_checkmark_list, toolbar_text_size, toolbar_stamp_list})
            ShowWindow(GetDlgItem(s.main_toolbar, id), SW_HIDE);
    }
    set_display_menu(view_nothing);
}

// Only forgets the handles and destroys nothing, so an existing frame has to be removed with
// TasDestroyDisplay first.
void display_frame_reset()
{
    frame_state() = FrameState {};
    toolbar_reset();
    display_commands_reset();
}
