/*
 * Gates the host's clipboard with one open flag in the shared state: OpenClipboard raises it and
 * CloseClipboard lowers it. Emptying, setting and GetClipboardData are refused outside that pair,
 * while IsClipboardFormatAvailable and GetClipboardText ask the host whether it is open or not.
 * The setters wrap a handle or a text in an item and hand it over under its format.
 */
#include "platform/win/clipboard.h"

#include "platform/win/constants.h"
#include "platform/win/state.h"

namespace win {

using namespace detail;

BOOL OpenClipboard(HWND)
{
    State& s = state();
    // Opens do not nest: a second one fails even for the same owner, which is not recorded.
    if (s.clipboard_open)
        return FALSE;
    s.clipboard_open = true;
    return TRUE;
}

BOOL CloseClipboard()
{
    State& s = state();
    if (!s.clipboard_open)
        return FALSE;
    s.clipboard_open = false;
    return TRUE;
}

BOOL EmptyClipboard()
{
    if (!state().clipboard_open)
        return FALSE;
    host().clipboard_clear();
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    return host().clipboard_get(format).has_value() ? TRUE : FALSE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    if (!state().clipboard_open)
        return nullptr;
    ClipboardItem item;
    item.handle = data;
    host().clipboard_set(format, std::move(item));
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    if (!state().clipboard_open)
        return nullptr;
    const auto item = host().clipboard_get(format);
    return item ? item->handle : nullptr;
}

BOOL SetClipboardText(std::string_view text)
{
    if (!state().clipboard_open)
        return FALSE;
    ClipboardItem item;
    item.text = text;
    host().clipboard_set(CF_TEXT, std::move(item));
    return TRUE;
}

std::optional<std::string> GetClipboardText()
{
    const auto item = host().clipboard_get(CF_TEXT);
    if (!item)
        return std::nullopt;
    return item->text;
}

} // namespace win
