/*
 * Carries text between std::string and list box, combo box and edit controls by sending them
 * messages. Text going in passes through send_text; an item's text coming out passes through
 * item_text, which asks for the length first and then fetches into a buffer sized from it. A
 * negative reply to an add, insert, find or select message reaches the caller as a negative int.
 */
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/message.h"

#include <cstring>

namespace win {

namespace {

LRESULT send_text(HWND control, UINT message, WPARAM wParam, std::string_view text)
{
    // A string_view need not end in a null, which these messages rely on. The copy outlives the
    // SendMessage call that reads it.
    const std::string copy(text);
    return SendMessage(control, message, wParam, to_lparam(copy.c_str()));
}

std::string item_text(HWND control, UINT length_message, UINT text_message, int index)
{
    const LRESULT length = SendMessage(control, length_message, static_cast<WPARAM>(index), 0);
    if (length < 0)
        return {};
    // Leaves room for the terminator and for an LPARAM, since a list without strings answers with
    // the item's data instead of text. Length 5 with an 8-byte LPARAM gives 14 bytes.
    std::string text(static_cast<std::size_t>(length) + sizeof(LPARAM) + 1, '\0');
    const LRESULT copied
        = SendMessage(control, text_message, static_cast<WPARAM>(index), to_lparam(text.data()));
    // A failed fetch yields an empty string, and the cap keeps resize from growing the text past
    // the buffer.
    text.resize(
        copied < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(copied), text.size()));
    return text;
}

} // namespace

int ListBox_AddString(HWND list, std::string_view text)
{
    return static_cast<int>(send_text(list, LB_ADDSTRING, 0, text));
}

int ListBox_InsertString(HWND list, int index, std::string_view text)
{
    return static_cast<int>(send_text(list, LB_INSERTSTRING, static_cast<WPARAM>(index), text));
}

int ListBox_FindString(HWND list, int start, std::string_view text)
{
    return static_cast<int>(send_text(list, LB_FINDSTRING, static_cast<WPARAM>(start), text));
}

std::string ListBox_GetText(HWND list, int index)
{
    return item_text(list, LB_GETTEXTLEN, LB_GETTEXT, index);
}

int ComboBox_AddString(HWND combo, std::string_view text)
{
    return static_cast<int>(send_text(combo, CB_ADDSTRING, 0, text));
}

int ComboBox_InsertString(HWND combo, int index, std::string_view text)
{
    return static_cast<int>(send_text(combo, CB_INSERTSTRING, static_cast<WPARAM>(index), text));
}

int ComboBox_FindString(HWND combo, int start, std::string_view text)
{
    return static_cast<int>(send_text(combo, CB_FINDSTRING, static_cast<WPARAM>(start), text));
}

int ComboBox_FindStringExact(HWND combo, int start, std::string_view text)
{
    return static_cast<int>(send_text(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), text));
}

int ComboBox_SelectString(HWND combo, int start, std::string_view text)
{
    return static_cast<int>(send_text(combo, CB_SELECTSTRING, static_cast<WPARAM>(start), text));
}

std::string ComboBox_GetLBText(HWND combo, int index)
{
    return item_text(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

std::string Edit_GetLine(HWND edit, int line)
{
    const LRESULT start = SendMessage(edit, EM_LINEINDEX, static_cast<WPARAM>(line), 0);
    if (start < 0)
        return {};
    const LRESULT length = SendMessage(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    // EM_GETLINE reads the buffer's capacity from its first WORD, so even an empty line needs two
    // bytes here.
    std::string text(static_cast<std::size_t>(std::max<LRESULT>(length, 2)) + 1, '\0');
    const auto room = static_cast<WORD>(std::min<std::size_t>(text.size() - 1, 0xFFFF));
    std::memcpy(text.data(), &room, sizeof room);
    const LRESULT copied
        = SendMessage(edit, EM_GETLINE, static_cast<WPARAM>(line), to_lparam(text.data()));
    // EM_GETLINE adds no terminator; its return value alone says where the text ends.
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, copied)));
    return text;
}

} // namespace win
