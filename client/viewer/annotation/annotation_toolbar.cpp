/*
 * Keeps the toolbar window, the current tool and the resource module in file-level variables, and
 * talks to the toolbar's controls with dialog item messages. The getters ask the control on each
 * call, so no setting is cached here and the window must be handed over first. The fill functions
 * store a number as the data of each list entry, and DrawEntireItem later paints from that same
 * number, so the two sides must agree on its meaning. Text sizes pass through one validation
 * function, whether read from the field or written to it.
 */
#include "client/viewer/annotation/annotation_toolbar.h"

#include "api/core/requests/api_send.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation_units.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/message.h"
#include "taswimag.rc.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

constexpr int annotation_toolbar_table_stamps_by_name = 10001;
constexpr int colour_count = 8;
constexpr int text_size_default = 14;
constexpr int text_size_min = 4;
constexpr int text_size_max = 144;

win::HWND toolbar_window = nullptr;
int current_tool = annotation_tool_hand;
win::HINSTANCE resources = nullptr;

bool is_colour_list(int id)
{
    return id == toolbar_colour_list || id == 1005 || id == 1109 || id == 1504;
}

bool is_checkmark_list(int id)
{
    return id == toolbar_checkmark_list || id == 1110;
}

} // namespace

void set_annotation_toolbar(win::HWND window)
{
    toolbar_window = window;
}

win::HWND annotation_toolbar()
{
    return toolbar_window;
}

int annotation_tool()
{
    return current_tool;
}

void set_annotation_tool(int tool)
{
    current_tool = tool;
}

win::HINSTANCE annotation_resources()
{
    // The fallback is resolved at each call, so setting a null module brings the library's own
    // pictures back at once.
    return resources ? resources : &taswimag_resources;
}

void set_annotation_resources(win::HINSTANCE module)
{
    resources = module;
}

void fill_colour_list(win::HWND list)
{
    // Emptying first lets a list be filled again without doubled entries.
    win::SendMessage(list, win::CB_RESETCONTENT);
    for (int index = 0; index < colour_count; ++index)
        win::SendMessage(list, win::CB_ADDSTRING, 0, static_cast<win::LPARAM>(ann_idx2rgb(index)));
}

void fill_checkmark_list(win::HWND list)
{
    win::SendMessage(list, win::CB_RESETCONTENT);
    // Shape numbers start at 1 while list positions start at 0, so position 0 carries shape 1 and
    // draws CHECK1X.
    for (int number = 1; number <= 9; ++number)
        win::SendMessage(list, win::CB_ADDSTRING, 0, number);
}

int TasAnnGetColor()
{
    // -1 is also what CB_GETCURSEL answers when nothing is selected, so callers need only one
    // test.
    if (!toolbar_window)
        return -1;
    return static_cast<int>(win::SendDlgItemMessage(toolbar_window, toolbar_colour_list, win::CB_GETCURSEL));
}

void TasAnnSetColor(int index)
{
    if (toolbar_window)
        win::SendDlgItemMessage(toolbar_window, toolbar_colour_list, win::CB_SETCURSEL, static_cast<win::WPARAM>(index));
}

int TasAnnGetCheckmark()
{
    if (!toolbar_window)
        return -1;
    return static_cast<int>(
        win::SendDlgItemMessage(toolbar_window, toolbar_checkmark_list, win::CB_GETCURSEL));
}

int TasAnnValidTextSize(std::string_view text)
{
    // Leading blanks and a sign are taken as a C library conversion would take them.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Conversion stops at the first character that is not a digit: " +20pt" gives 20, "200" gives
    // 144, "-3" gives 4 and "abc" gives 14.
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves value unchanged on overflow, so the sign has to decide which limit
    // applies.
    if (error == std::errc::result_out_of_range)
        value = text.front() == '-' ? text_size_min : text_size_max;
    else if (error != std::errc() || end == text.data())
        value = 0;
    // Zero must be caught before the lower limit, or "0" and unreadable text would give 4 instead
    // of 14.
    if (value == 0)
        return text_size_default;
    if (value < text_size_min)
        return text_size_min;
    if (value > text_size_max)
        return text_size_max;
    return static_cast<int>(value);
}

int TasAnnGetTextSize()
{
    if (!toolbar_window)
        return text_size_default;
    const std::string text = win::GetDlgItemText(toolbar_window, toolbar_text_size, 4);
    const int size = TasAnnValidTextSize(text);
    // The field is rewritten only when its text differs from the accepted size, so "3" becomes "4"
    // while "12" is left alone.
    if (text != std::to_string(size))
        win::SetDlgItemText(toolbar_window, toolbar_text_size, std::to_string(size));
    return size;
}

int TasAnnSetTextSize(std::string_view text)
{
    const int size = TasAnnValidTextSize(text);
    if (toolbar_window)
        TasPromptLine(toolbar_window, toolbar_text_size, nullptr, "%d", size);
    return size;
}

int TasAnnGetStamp(abva_t& record)
{
    // The record is reset before the window test, so the caller never keeps fields of an earlier
    // stamp, even when the answer is 0.
    record = abva_t {};
    record.abva_class = "ANN_STAMP";
    if (!toolbar_window)
        return 0;
    const std::string current = win::GetDlgItemText(toolbar_window, toolbar_stamp_list, 70);
    record.abva_key = current;
    return api_send(KelGetServerKel(), SvrRecRead, {annotation_toolbar_table_stamps_by_name, &record, WireSlot()}) == 0 ? 1 : 0;
}

void HandleSelectionState(const win::DRAWITEMSTRUCT& item)
{
    const bool selected = (item.itemState & win::ODS_SELECTED) != 0;
    const win::HBRUSH brush
        = win::CreateSolidBrush(win::GetSysColor(selected ? win::COLOR_WINDOWTEXT : win::COLOR_WINDOW));
    // An unselected item is framed too, which paints over the frame left from when it was
    // selected.
    win::FrameRect(item.hDC, &item.rcItem, brush);
    win::DeleteObject(brush);
}

void DrawEntireItem(const win::DRAWITEMSTRUCT& item)
{
    const int id = static_cast<int>(item.CtlID);
    if (is_colour_list(id)) {
        // The two-pixel inset keeps the colour clear of the frame that HandleSelectionState draws
        // afterwards.
        win::RECT inside = item.rcItem;
        inside.left += 2;
        inside.top += 2;
        inside.right -= 2;
        inside.bottom -= 2;
        const win::HBRUSH brush = win::CreateSolidBrush(static_cast<win::COLORREF>(item.itemData));
        win::FillRect(item.hDC, &inside, brush);
        win::DeleteObject(brush);
    } else if (is_checkmark_list(id)) {
        char name[16];
        std::snprintf(name, sizeof name, "CHECK%dX", static_cast<int>(item.itemData));
        if (const win::HBITMAP picture = win::LoadBitmap(annotation_resources(), name)) {
            const win::HDC memory = win::CreateCompatibleDC(item.hDC);
            const win::HBITMAP old = win::SelectObject(memory, picture);
            win::BitBlt(item.hDC, item.rcItem.left + 2, item.rcItem.top + 2, 16, 16, memory, 0, 0,
                win::SRCCOPY);
            // The picture must be out of the memory context before it is deleted, hence this order
            // of restoring, deleting the context and deleting the picture.
            win::SelectObject(memory, old);
            win::DeleteDC(memory);
            win::DeleteObject(picture);
        }
    }
    HandleSelectionState(item);
}
