/*
 * Fills combo boxes from server data, sizes them to their items and decides whether the cabinet
 * list is shown. A list is read by position into one reused record, which a filter may drop and a
 * formatter turns into a row. Sizing measures rows already present, so it has to follow the
 * filling. The cabinet list decision weighs the cabinet count against the system's maximum, then
 * the user's saved options, and asks only when neither settles it.
 */
#include "client/lib/taswcf/combo.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/static_records.h"
#include "client/lib/tasutil/device_prefs.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/message_texts.h"
#include "client/lib/taswcf/list_box_errors.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/prompts.h"
#include "outside/kellist/kellist.h"
#include "platform/win/gdi/device_context.h"
#include "platform/win/gdi/drawing.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/win.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

using namespace win;

namespace {

constexpr int table_security_codes = 10009;
constexpr int security_walk_class = 2;
constexpr int table_cabinets = 10003;
constexpr int height_margin = 24;

std::string cut_row(std::string text)
{
    if (text.size() > list_row_limit)
        text.resize(list_row_limit);
    return text;
}

// The box ends up disabled even when a line could not be added. The repaint comes first and is
// immediate, so the dialog is drawn with its lines before the box is disabled.
void show_disabled(HWND dialog, int id, std::initializer_list<std::string> lines)
{
    const HWND box = GetDlgItem(dialog, id);
    for (const std::string& line : lines)
        if (!list_box_added(dialog, ListBox_AddString(box, line), "LB_ADDSTRING"))
            break;
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EnableWindow(box, FALSE);
}

} // namespace

// Rows are added behind whatever the box already holds. A dropped record takes no row, so row
// numbers can differ from list positions: if position 1 of 0 to 2 is filtered out, position 2 is
// the second row added.
void TasFillComboBox(HWND dialog, int id, std::int16_t list, int list_type,
    const ComboFormatter& formatter, const ComboFilter& filter)
{
    std::int32_t count = 0;
    if (SpiListCount(list, count) != 0)
        return;
    const std::size_t size = TasListRecordSize(list_type);
    // A size of 0 means the list type has no known record, so there is nothing to read into.
    if (size == 0) {
        TasErr(dialog, "combo", __LINE__, nullptr, KelErr("combo", __LINE__, {}, 59));
        return;
    }
    std::vector<std::byte> record(size);
    const HWND combo = GetDlgItem(dialog, id);
    for (std::int32_t position = 0; position < count; ++position) {
        // The buffer is shared by all positions; zeroing it keeps one record's bytes from showing
        // up in the next.
        std::fill(record.begin(), record.end(), std::byte {0});
        if (const ErrorWord error = SpiListGetPos(list, position, record)) {
            TasErr(dialog, "combo", __LINE__, nullptr, error);
            SendMessage(combo, CB_RESETCONTENT);
            return;
        }
        if (!filter || filter(record))
            ComboBox_AddString(combo, cut_row(formatter ? formatter(record) : std::string()));
    }
}

// Everything is measured before anything is changed, so a failure halfway leaves the control as it
// was. An empty box keeps its size too, because both measures stay 0.
void TasSmartSizeComboBox(HWND dialog, int id, int widen, int fit_height, int extra)
{
    const HWND combo = GetDlgItem(dialog, id);
    const LRESULT count = SendMessage(combo, CB_GETCOUNT);
    if (count == CB_ERR)
        return;
    // The dialog's own context where the view has one (a view that draws dialogs with its own
    // widgets has none); else one compatible with the screen measures the same.
    HDC dc = GetDC(dialog);
    const bool memory = dc == nullptr;
    if (memory)
        dc = CreateCompatibleDC(nullptr);
    // The items are measured in the font the combo box draws them with.
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(combo, WM_GETFONT));
    const HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    int widest = 0;
    int height = 0;
    bool failed = false;
    for (LRESULT item = 0; item < count && !failed; ++item) {
        if (widen) {
            // The length is asked for first because it reports a bad item as CB_ERR before the
            // text is fetched.
            if (SendMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(item)) == CB_ERR) {
                failed = true;
                break;
            }
            SIZE size {};
            GetTextExtentPoint32(dc, ComboBox_GetLBText(combo, static_cast<int>(item)), &size);
            widest = std::max(widest, static_cast<int>(size.cx));
        }
        if (fit_height) {
            const LRESULT item_height = SendMessage(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(item));
            if (item_height == CB_ERR) {
                failed = true;
                break;
            }
            height += static_cast<int>(item_height);
        }
    }
    // The old font must go back before the context is deleted or released, as a font should not
    // stay selected in a context that is given up.
    if (font)
        SelectObject(dc, previous);
    if (memory)
        DeleteDC(dc);
    else
        ReleaseDC(dialog, dc);
    if (failed)
        return;
    // A widest item of 120 with extra 8 gives 128; with extra -5 it stays 120.
    if (widest > 0)
        SendMessage(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + std::max(extra, 0)));
    // Three items of 16 pixels make 48, and the margin brings the control to 72. GetWindowRect
    // answers in screen coordinates while MoveWindow wants the dialog's, hence the conversion of
    // the corner.
    if (height > 0) {
        RECT rect {};
        GetWindowRect(combo, &rect);
        POINT corner {rect.left, rect.top};
        ScreenToClient(dialog, &corner);
        MoveWindow(combo, corner.x, corner.y, rect.right - rect.left, height + height_margin, TRUE);
    }
}

void TasFillSecurityComboBox(HWND dialog, int id)
{
    const HWND combo = GetDlgItem(dialog, id);
    // The record is both search key and result. Its name is still blank when the first row is
    // added, which makes the empty choice. Each later call continues from the record the last one
    // left, so it must not be altered inside the loop.
    sscode_t code {};
    code.sscode_code = "D";
    ComboBox_AddString(combo, std::string(code.sscode_name.view()));
    // Any nonzero result ends the walk, whether the codes ran out or the request failed; rows
    // added so far stay.
    for (ErrorWord rc = api_send(KelGetServerKel(), SvrRecFirst,
             {table_security_codes, &code, security_walk_class, WireSlot()});
         rc == 0;
         rc = api_send(KelGetServerKel(), SvrRecNext,
             {table_security_codes, &code, security_walk_class, WireSlot()}))
        ComboBox_AddString(combo, std::string(code.sscode_name.view()));
    SendMessage(combo, CB_SETCURSEL, 0);
}

int TasOkToShowCabList(HWND window)
{
    // The options of root are looked up under an empty user name.
    const std::string user = IloginGetUser() == "root" ? std::string() : IloginGetUser();
    cab_t key {};
    std::int32_t count = 0;
    if (const ErrorWord error
        = api_send(KelGetServerKel(), SvrRecCount, {table_cabinets, &key, 0, &count})) {
        TasErr(window, "cabutil", __LINE__, nullptr, error);
        // When the count fails, 100 is assumed: a maximum of 100 or more shows the list, a smaller
        // one goes on to the user's options.
        count = 100;
    }
    if (count <= IuGetMaxCabList())
        return 1;
    // IuUserOptExist answers 0 when the option is there. NOCABLIST is tested first and so wins if
    // both are set.
    if (IuUserOptExist(user, "NOCABLIST") == 0)
        return 0;
    if (IuUserOptExist(user, "SHOWCABLIST") == 0)
        return 1;
    if (TasConfirmYes(window, "CONFIRM_DISABLECABLIST", static_cast<int>(count))) {
        IuDisableCabList(user);
        return 0;
    }
    IuEnableCabList(user);
    return 1;
}

void TasShowDisabledCabList(HWND dialog, int id)
{
    show_disabled(dialog, id, {format_by_key(box_text_limit, "DISABLE_CABLIST", {})});
}

void TasCramDisabledCabList(HWND dialog, int id)
{
    // These lines are fixed here, unlike the single line above, whose text is looked up by key.
    show_disabled(dialog, id, {"Cab list", "disabled.", "Enable in", "User setup."});
}
