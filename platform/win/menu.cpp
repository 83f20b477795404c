/*
 * Keeps menus and accelerator tables as records in the shared state, keyed by handle value, and
 * implements the calls that build, change, query and show them. Items are located by find_item,
 * either by position in one menu or by command through its submenus, and make_item turns call
 * arguments into a stored entry. Changes to items end in a notice that menus have changed. A
 * submenu is a menu of its own, tied to its parent by the handle in the item, and is destroyed
 * along with the parent. TrackPopupMenu and TranslateAccelerator turn the user's choices into
 * WM_COMMAND messages.
 */
#include "platform/win/menu.h"

#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win {

using namespace detail;

namespace detail {

// Null for an unknown or destroyed handle. The pointer stays good until the menu is destroyed, as
// the record is held by a unique_ptr and does not move when other menus are added.
Menu* find_menu(HMENU menu)
{
    auto& menus = state().menus;
    const auto it = menus.find(handle_value(menu));
    return it == menus.end() ? nullptr : it->second.get();
}

void destroy_menu(HMENU menu)
{
    Menu* record = find_menu(menu);
    if (!record)
        return;
    // Copied because erasing the entry frees the record. Erasing before going into the submenus
    // also ends the recursion if a menu contains itself: the second visit no longer finds it.
    const auto items = record->items;
    state().menus.erase(handle_value(menu));
    for (const MenuItem& item : items)
        if (item.popup)
            destroy_menu(item.popup);
}

} // namespace detail

namespace {

// Returned as a command number and as a state when there is no such item, so callers must compare
// with it before testing single state bits.
constexpr UINT no_item = 0xFFFFFFFF;
constexpr UINT state_bits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;

HMENU new_menu(bool popup)
{
    const std::uintptr_t value = new_handle();
    auto menu = std::make_unique<Menu>();
    menu->popup = popup;
    state().menus[value] = std::move(menu);
    return handle_from<HMENU>(value);
}

// Refers to an item by menu and index. It holds until items are inserted or removed in that menu
// or the menu is destroyed; replacing the entry in place, as ModifyMenu does, leaves it usable.
struct ItemRef {
    Menu* menu = nullptr;
    std::size_t index = 0;
    MenuItem& item() const { return menu->items[index]; }
};

// By position in this menu, or by command anywhere below it.
std::optional<ItemRef> find_item(HMENU handle, UINT item, UINT flags)
{
    Menu* menu = find_menu(handle);
    if (!menu)
        return std::nullopt;
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size())
            return std::nullopt;
        return ItemRef {menu, item};
    }
    // Searches depth first, so with duplicate commands the first in menu order wins, even if it
    // sits in a submenu. A submenu's own entry can be found by its handle value, after its
    // contents have been searched.
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const MenuItem& entry = menu->items[i];
        if (entry.popup) {
            if (auto found = find_item(entry.popup, item, flags))
                return found;
            if (handle_value(entry.popup) == item)
                return ItemRef {menu, i};
        } else if (!(entry.flags & MF_SEPARATOR) && entry.id == item) {
            return ItemRef {menu, i};
        }
    }
    return std::nullopt;
}

// With MF_POPUP the item argument is a submenu handle, otherwise a command number.
MenuItem make_item(UINT flags, UINT_PTR item, std::string_view text)
{
    MenuItem entry;
    // These bits tell how to find an item or what to do with it, not what it is, so they are not
    // stored.
    entry.flags = flags & ~(MF_BYPOSITION | MF_CHANGE | MF_APPEND | MF_DELETE | MF_REMOVE);
    entry.text = text;
    if (flags & MF_POPUP) {
        entry.popup = handle_from<HMENU>(item);
        // A menu made with CreateMenu becomes a popup once it is attached to another.
        if (Menu* popup = find_menu(entry.popup))
            popup->popup = true;
    } else {
        entry.id = static_cast<UINT>(item);
    }
    if (flags & MF_SEPARATOR)
        entry.text.clear();
    return entry;
}

// Fills a menu from templates, building each submenu completely before attaching it. The MF_POPUP
// flag is passed on, which makes make_item read the number as a handle.
void build(HMENU menu, std::span<const MenuItemTemplate> items)
{
    for (const MenuItemTemplate& item : items) {
        if (item.flags & MF_POPUP) {
            const HMENU popup = new_menu(true);
            build(popup, item.popup);
            AppendMenu(menu, item.flags, handle_value(popup), item.text);
        } else {
            AppendMenu(menu, item.flags, item.id, item.text);
        }
    }
}

// The handle goes unused: the notice names no window, unlike those of SetMenu and DrawMenuBar.
void menu_changed(HMENU)
{
    notify(nullptr, WindowChange::menu);
}

} // namespace

HMENU CreateMenu()
{
    return new_menu(false);
}

HMENU CreatePopupMenu()
{
    return new_menu(true);
}

HMENU LoadMenu(HINSTANCE instance, const ResourceId& name)
{
    const NamedMenu* found = FindMenuTemplate(instance, name);
    return found ? LoadMenuIndirect(found->items) : nullptr;
}

// Yields a new menu on each call, which the caller has to destroy unless it is attached to another
// menu. An empty template gives an empty menu.
HMENU LoadMenuIndirect(std::span<const MenuItemTemplate> items)
{
    const HMENU menu = CreateMenu();
    build(menu, items);
    return menu;
}

// Submenus go too, so their handles are invalid afterwards. Detach one with RemoveMenu first if it
// is to be kept.
BOOL DestroyMenu(HMENU menu)
{
    if (!find_menu(menu))
        return FALSE;
    destroy_menu(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu)
{
    return find_menu(menu) != nullptr;
}

BOOL AppendMenu(HMENU handle, UINT flags, UINT_PTR item, std::string_view text)
{
    Menu* menu = find_menu(handle);
    if (!menu)
        return FALSE;
    menu->items.push_back(make_item(flags, item, text));
    menu_changed(handle);
    return TRUE;
}

BOOL InsertMenu(HMENU handle, UINT position, UINT flags, UINT_PTR item, std::string_view text)
{
    if (!(flags & MF_BYPOSITION)) {
        // By command, the new item goes in front of the one found, which may be inside a submenu.
        // If there is none, it is appended to the given menu itself.
        const auto at = find_item(handle, position, flags);
        if (!at)
            return AppendMenu(handle, flags, item, text);
        at->menu->items.insert(at->menu->items.begin() + static_cast<std::ptrdiff_t>(at->index),
            make_item(flags, item, text));
        menu_changed(handle);
        return TRUE;
    }
    Menu* menu = find_menu(handle);
    if (!menu)
        return FALSE;
    // A position past the end is cut back to the end: position 10 in a menu of 3 items inserts at
    // index 3.
    const std::size_t at = std::min<std::size_t>(position, menu->items.size());
    menu->items.insert(
        menu->items.begin() + static_cast<std::ptrdiff_t>(at), make_item(flags, item, text));
    menu_changed(handle);
    return TRUE;
}

BOOL ModifyMenu(HMENU handle, UINT position, UINT flags, UINT_PTR item, std::string_view text)
{
    const auto at = find_item(handle, position, flags);
    if (!at)
        return FALSE;
    // Remembered before the entry is overwritten. The old submenu is destroyed unless the new
    // entry uses the same one, which would otherwise be left pointing to a dead menu.
    const HMENU old_popup = at->item().popup;
    // Replaces the whole entry, so a check mark or grayed state is lost unless given again in the
    // flags.
    at->item() = make_item(flags, item, text);
    if (old_popup && old_popup != at->item().popup)
        destroy_menu(old_popup);
    menu_changed(handle);
    return TRUE;
}

namespace {

// Shared by DeleteMenu, which destroys a submenu with its item, and RemoveMenu, which leaves it
// alive for the caller to reuse or destroy.
BOOL remove_item(HMENU handle, UINT position, UINT flags, bool destroy_popup)
{
    const auto at = find_item(handle, position, flags);
    if (!at)
        return FALSE;
    const HMENU popup = at->item().popup;
    at->menu->items.erase(at->menu->items.begin() + static_cast<std::ptrdiff_t>(at->index));
    if (popup && destroy_popup)
        destroy_menu(popup);
    menu_changed(handle);
    return TRUE;
}

// The flags both say how to find the item and carry its new state. Bits under the mask are
// replaced and the rest kept: graying a checked item leaves it checked and returns its previous
// gray and disabled bits, 0 if it was enabled.
UINT change_state(HMENU handle, UINT item, UINT flags, UINT mask)
{
    const auto at = find_item(handle, item, flags);
    if (!at)
        return no_item;
    MenuItem& entry = at->item();
    const UINT previous = entry.flags & mask;
    entry.flags = (entry.flags & ~mask) | (flags & mask);
    menu_changed(handle);
    return previous;
}

} // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    return remove_item(menu, position, flags, true);
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags)
{
    return remove_item(menu, position, flags, false);
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags)
{
    return change_state(menu, item, flags, MF_GRAYED | MF_DISABLED);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags)
{
    return change_state(menu, item, flags, MF_CHECKED);
}

// Checks one item in the range and clears the others. Numbers without an item are skipped, so gaps
// are allowed, and the result is TRUE if at least one was found.
BOOL CheckMenuRadioItem(HMENU handle, UINT first, UINT last, UINT check, UINT flags)
{
    bool found = false;
    for (UINT item = first; item <= last; ++item) {
        if (!find_item(handle, item, flags))
            continue;
        found = true;
        change_state(handle, item, flags | (item == check ? MF_CHECKED : MF_UNCHECKED), MF_CHECKED);
    }
    return found ? TRUE : FALSE;
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags)
{
    const auto at = find_item(handle, item, flags);
    if (!at)
        return no_item;
    const MenuItem& entry = at->item();
    if (entry.popup) {
        const Menu* popup = find_menu(entry.popup);
        const UINT count = popup ? static_cast<UINT>(popup->items.size()) : 0;
        // For a submenu the item count sits above the low eight bits: 3 items add 3 << 8 = 0x300
        // to the flags. Callers must test MF_POPUP before reading it.
        return (count << 8) | (entry.flags & (state_bits | MF_POPUP)) | MF_POPUP;
    }
    return entry.flags & (state_bits | MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK);
}

// Returns -1 for an unknown menu, which tells it apart from an empty one.
int GetMenuItemCount(HMENU handle)
{
    const Menu* menu = find_menu(handle);
    return menu ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU handle, int position)
{
    const Menu* menu = find_menu(handle);
    if (!menu || position < 0 || static_cast<std::size_t>(position) >= menu->items.size())
        return no_item;
    const MenuItem& entry = menu->items[static_cast<std::size_t>(position)];
    // A submenu has no command number, so it gives the same result as a position out of range.
    return entry.popup ? no_item : entry.id;
}

HMENU GetSubMenu(HMENU handle, int position)
{
    const Menu* menu = find_menu(handle);
    if (!menu || position < 0 || static_cast<std::size_t>(position) >= menu->items.size())
        return nullptr;
    return menu->items[static_cast<std::size_t>(position)].popup;
}

std::string GetMenuString(HMENU handle, UINT item, UINT flags)
{
    const auto at = find_item(handle, item, flags);
    return at ? at->item().text : std::string();
}

HMENU GetMenu(HWND window)
{
    const Window* record = get(window);
    // Child windows have no menu bar; the menu argument at their creation carries the control
    // number instead, as in create_child.
    return record && !record->is_child() ? record->menu : nullptr;
}

// Null takes the menu away. The previous menu is not destroyed, so the caller remains responsible
// for it.
BOOL SetMenu(HWND handle, HMENU menu)
{
    Window* window = get(handle);
    if (!window || window->is_child() || (menu && !find_menu(menu)))
        return FALSE;
    const SIZE before = client_size(*window);
    window->menu = menu;
    notify(handle, WindowChange::menu);
    const SIZE after = client_size(*window);
    // A menu bar takes room from the client area, so the window is told its new size, but only if
    // it did change; swapping menus of equal height sends nothing.
    if (before != after)
        SendMessage(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(after.cx, after.cy));
    return TRUE;
}

BOOL DrawMenuBar(HWND window)
{
    if (!IsWindow(window))
        return FALSE;
    notify(window, WindowChange::menu);
    return TRUE;
}

// The menu is built on first request and kept with the window. Reverting destroys that copy and
// returns null, and the next request builds a fresh one.
HMENU GetSystemMenu(HWND handle, BOOL revert)
{
    Window* window = get(handle);
    if (!window)
        return nullptr;
    if (revert) {
        if (window->system_menu)
            destroy_menu(window->system_menu);
        window->system_menu = nullptr;
        return nullptr;
    }
    if (!window->system_menu) {
        const HMENU menu = CreatePopupMenu();
        AppendMenu(menu, MF_STRING, SC_RESTORE, "&Restore");
        AppendMenu(menu, MF_STRING, SC_MOVE, "&Move");
        AppendMenu(menu, MF_STRING, SC_SIZE, "&Size");
        AppendMenu(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
        AppendMenu(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
        AppendMenu(menu, MF_SEPARATOR, 0);
        AppendMenu(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
        // Looked up again after the AppendMenu calls, each of which sends out a change notice; the
        // menu is stored only if the window still exists.
        if ((window = get(handle)))
            window->system_menu = menu;
    }
    return window ? window->system_menu : nullptr;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    if (!find_menu(menu) || !IsWindow(owner))
        return FALSE;
    // Sent before the menu is shown, so that the owner can still check, gray or change items.
    if (!(flags & TPM_NONOTIFY))
        SendMessage(owner, WM_INITMENUPOPUP, handle_value(menu), 0);
    PopupMenuRequest request;
    request.menu = menu;
    request.owner = owner;
    request.at = {x, y};
    request.flags = flags;
    UINT command = host().track_popup_menu(request);
    if (command) {
        // The host's choice is checked against the menu as it is now. A command that is missing,
        // grayed, disabled or in fact a submenu counts as no choice.
        const UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
        if (state == no_item || (state & (MF_GRAYED | MF_DISABLED | MF_POPUP)))
            command = 0;
    }
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(command);
    // Posted, not sent, so the owner handles the command after this call has returned. With
    // TPM_RETURNCMD the number is returned and no command is posted.
    if (command)
        PostMessage(owner, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    return command ? TRUE : FALSE;
}

HACCEL LoadAccelerators(HINSTANCE instance, const ResourceId& name)
{
    const NamedAccelerators* found = FindAcceleratorTemplate(instance, name);
    return found ? CreateAcceleratorTable(found->entries) : nullptr;
}

HACCEL CreateAcceleratorTable(std::span<const ACCEL> entries)
{
    const std::uintptr_t value = new_handle();
    // The entries are copied, so the caller's array may go away. Their order is kept and matters,
    // since the first match wins.
    state().accelerators[value] = std::vector<ACCEL>(entries.begin(), entries.end());
    return handle_from<HACCEL>(value);
}

BOOL DestroyAcceleratorTable(HACCEL table)
{
    return state().accelerators.erase(handle_value(table)) ? TRUE : FALSE;
}

// Returns 1 when the message was used up, in which case the message loop must not dispatch it as
// well.
int TranslateAccelerator(HWND window, HACCEL table, MSG* msg)
{
    const auto& tables = state().accelerators;
    const auto it = tables.find(handle_value(table));
    if (it == tables.end() || !msg || !IsWindow(window))
        return 0;
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    const bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!key && !character)
        return 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    for (const ACCEL& entry : it->second) {
        bool matches = false;
        if (entry.fVirt & FVIRTKEY) {
            // Modifiers must match exactly: an entry for Ctrl+S does not react to Ctrl+Shift+S.
            matches = key && entry.key == msg->wParam && shift == ((entry.fVirt & FSHIFT) != 0)
                && control == ((entry.fVirt & FCONTROL) != 0) && alt == ((entry.fVirt & FALT) != 0);
        } else {
            // Shift and Ctrl are not compared, as their effect is already contained in the
            // character.
            matches = character && entry.key == msg->wParam && alt == ((entry.fVirt & FALT) != 0);
        }
        if (matches) {
            // The 1 in the high word marks the command as coming from an accelerator. Returning
            // straight afterwards means the table is not touched again, even if the handler
            // destroyed it.
            SendMessage(window, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

} // namespace win
