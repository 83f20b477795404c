// Following a link of a COLD page: the "search" anchor under the pointer runs a document
// search with its texts and dates and opens the pages found on the right half of the MDI
// client, the page of the link moving to the left half.
#include "client/viewer/show/show.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/wire/wire_types.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/views_used.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/input.h"
#include "platform/win/mdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

using namespace win;

namespace {

// Turns a click on a page into a document search and a second window. The click is matched against
// the rectangles in the active page's state, and the words of the link found become six texts and
// four dates. The server fills two lists, and the page list is shown unless it is empty, in which
// case the document list is. The state can vanish while the result opens, so the window and state
// are matched again before the old page is moved.
constexpr int link_search_arguments = 13;

std::string_view link_word(const CFD& command, int index)
{
    return command.arguments[static_cast<std::size_t>(index)];
}

const AnchorLink* link_at(const PageState& state, int x, int y)
{
    // Both edges count as inside, so a link from 10 to 50 is hit at x = 10 and at x = 50. Where
    // rectangles overlap, the earlier link in the list wins.
    if (!state.anchor_links)
        return nullptr;
    for (const AnchorLink& link : *state.anchor_links)
        if (x >= link.left && x <= link.right && y >= link.top && y <= link.bottom)
            return &link;
    return nullptr;
}

// The lists opened for a link are closed whatever happens.
struct LinkLists {
    // A handle of -1 means nothing to close. The destructor relies on it, so a failed open puts -1
    // back.
    std::int16_t documents = -1;
    std::int16_t pages = -1;
    ~LinkLists()
    {
        for (std::int16_t list : {pages, documents})
            if (list >= 0)
                api_send(KelGetServerKel(), SvrListClose, {list});
    }
};

} // namespace

void activate_page_link(HWND view, int page_x, int page_y)
{
    PageState* active = active_page_state();
    if (!active)
        return;
    PageState& state = *active;
    const AnchorLink* link = link_at(state, page_x, page_y);
    if (!link)
        return;
    const CFD& anchor = link->command.command();
    // Words 3 to 8 are the texts and 9 to 12 the dates, so index 12 needs 13 arguments. The count
    // is tested first, because link_word does no range check.
    if (anchor.argument_count < link_search_arguments || link_word(anchor, 1) != "search") {
        MessageBox(view, "No search info associated with this link.", "Error", MB_OK);
        return;
    }
    // The words are copied before the search: the link goes with its page.
    std::string texts[6];
    for (int i = 0; i < 6; ++i)
        texts[i] = std::string(link_word(anchor, 3 + i));
    KelDate dates[4];
    for (int i = 0; i < 4; ++i)
        dates[i] = KelStrToDate(link_word(anchor, 9 + i));

    PageState* const remembered = &state;
    const HWND remembered_window = state.page_window;
    LinkLists lists;
    if (api_send(KelGetServerKel(), SvrListOpen, {int(LIST_DOCUMENTS), &lists.documents, 1, -1, 0}) != 0) {
        lists.documents = -1;
        MessageBox(nullptr, "Can not open doclist.", "Error", MB_OK);
        return;
    }
    if (api_send(KelGetServerKel(), SvrListOpen, {int(LIST_PAGES), &lists.pages, 0, 0, 0}) != 0) {
        lists.pages = -1;
        MessageBox(nullptr, "Can not open pagelist.", "Error", MB_OK);
        return;
    }
    TasTimeoutCursor(view, 1);
    const ErrorWord searched = api_send(KelGetServerKel(), SvrDocumentSearch,
        {char(0), &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5], dates[0], dates[1], dates[2],
            dates[3], std::int16_t(-1), lists.documents, lists.pages});
    TasTimeoutCursor(view, 0);
    if (searched != 0) {
        MessageBox(nullptr, "KelSearch returns error", "Error", MB_OK);
        return;
    }
    ClipCursor(nullptr);
    std::int32_t count = 0;
    api_send(KelGetServerKel(), SvrListCount, {lists.pages, &count});
    // An empty page list is not yet a failed search: the documents found are shown instead.
    std::int16_t shown = lists.pages;
    if (count <= 0) {
        api_send(KelGetServerKel(), SvrListCount, {lists.documents, &count});
        shown = lists.documents;
    }
    if (count <= 0) {
        MessageBox(view, "No image associated with this link.", "Message", MB_OK);
        return;
    }
    api_send(KelGetServerKel(), SvrListSelectAll, {shown});
    set_link_display(true);
    set_following_link(true);
    // Mode 2 copies the list, so LinkLists can still close both handles on return.
    const int opened = TasDisplayList(shown, 2, nullptr);
    // The pointer is only compared here, not followed, until the window is known to exist and
    // still to own that state.
    if (opened && IsWindow(remembered_window) && page_state_of(remembered_window) == remembered) {
        const HWND client = display_mdi_client();
        SendMessage(client, WM_MDIACTIVATE, handle_value(remembered_window));
        set_active_page_state(remembered);
        RECT area;
        GetClientRect(client, &area);
        // A client area 1201 wide gives the page a width of 600.
        MoveWindow(remembered_window, area.left, area.top, area.right / 2, area.bottom, TRUE);
    }
    set_following_link(false);
    set_link_display(false);
}
