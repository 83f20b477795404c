/*
 * Fills a list box with zone types and lexicons and translates between stored codes and the texts
 * the box shows. A code from ZoneTypeTable appears as its label; a lexicon has no table row, so
 * its name serves as both code and text. The box itself holds the list and the selection, so it
 * must be filled before a code can be selected.
 */
#include "client/messaging/ocr/zone_type_lists.h"

#include "api/core/requests/api_send.h"
#include "api/core/wire/static_records.h"
#include "client/messaging/ocr/taswocr_start.h"
#include "client/messaging/ocr/template/zone_types.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/message.h"

#include <algorithm>

namespace {

constexpr int lexicon_table = 10001;
constexpr int lexicon_key_bytes = 11; // the setup row's class field
constexpr const char* lexicon_class = "LEXICON";
constexpr const char* no_selection_code = "DIC";

void add_entry(win::HWND list, std::string_view text)
{
    // LB_ADDSTRING takes a NUL-terminated string, which a view need not be; the copy lives until
    // SendMessage returns.
    const std::string entry(text);
    win::SendMessage(list, win::LB_ADDSTRING, 0, win::to_lparam(entry.c_str()));
}

} // namespace

int IocrInitZoneType(win::HWND dialog, int list_id)
{
    const win::HWND list = win::GetDlgItem(dialog, list_id);
    win::SendMessage(list, win::LB_RESETCONTENT);
    std::string_view previous;
    for (const ZoneType& type : ZoneTypeTable) {
        // Compares with the previous row only, so rows that share a label must stay next to each
        // other in the table.
        if (type.label != previous)
            add_entry(list, type.label);
        previous = type.label;
    }
    abva_t row;
    row.abva_class = lexicon_class;
    // row carries the search key in and the found record out. The class test ends the loop at the
    // first row of another class; an error ends it too, and the entries added so far stay.
    for (ErrorWord error = api_send(taswocr_server(), SvrRecFirst, {lexicon_table, &row, lexicon_key_bytes, WireSlot()});
         error == 0 && row.abva_class == lexicon_class;
         error = api_send(taswocr_server(), SvrRecNext, {lexicon_table, &row, lexicon_key_bytes, WireSlot()}))
        add_entry(list, row.abva_key.view());
    win::SendMessage(list, win::LB_SETCURSEL, 0);
    return static_cast<int>(win::SendMessage(list, win::LB_GETCOUNT));
}

int IocrSetZoneType(win::HWND dialog, int list_id, std::string_view code)
{
    const auto row = std::find_if(
        ZoneTypeTable.begin(), ZoneTypeTable.end(), [code](const ZoneType& type) { return type.code == code; });
    const std::string wanted(row != ZoneTypeTable.end() ? row->label : code);
    return static_cast<int>(win::SendDlgItemMessage(
        dialog, list_id, win::LB_SELECTSTRING, static_cast<win::WPARAM>(-1), win::to_lparam(wanted.c_str())));
}

std::string IocrGetZoneType(win::HWND dialog, int list_id)
{
    const win::HWND list = win::GetDlgItem(dialog, list_id);
    const win::LRESULT selected = win::SendMessage(list, win::LB_GETCURSEL);
    if (selected < 0)
        return no_selection_code;
    const win::LRESULT length = win::SendMessage(list, win::LB_GETTEXTLEN, static_cast<win::WPARAM>(selected));
    if (length < 0)
        return no_selection_code;
    // One byte more than the text, for the terminator that LB_GETTEXT writes; the resize below
    // takes it off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    win::SendMessage(list, win::LB_GETTEXT, static_cast<win::WPARAM>(selected), win::to_lparam(text.data()));
    text.resize(static_cast<std::size_t>(length));
    // The first row with the label wins, so Dictionary gives DIC even if A or AN was the code set.
    const auto row = std::find_if(
        ZoneTypeTable.begin(), ZoneTypeTable.end(), [&text](const ZoneType& type) { return type.label == text; });
    return row != ZoneTypeTable.end() ? std::string(row->code) : text;
}

int IocrIsZoneType(std::string_view text)
{
    return std::any_of(ZoneTypeTable.begin(), ZoneTypeTable.end(),
               [text](const ZoneType& type) { return type.code == text || type.label == text; })
        ? 1
        : 0;
}
