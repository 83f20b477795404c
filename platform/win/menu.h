// Menus and accelerator tables: menu bars and pop-ups from resources or built at run time,
// items addressed by command or by position, checked and greyed states, the system menu,
// pop-up menus (the host says which item the user picks) and keyboard accelerators.
//
//   HMENU bar = win::LoadMenu(&sample_resources, 103);
//   win::EnableMenuItem(bar, ID_FILE_PRINT, MF_BYCOMMAND | MF_GRAYED);
//   win::SetMenu(frame, bar);
#pragma once

#include "platform/win/resources.h"
#include "platform/win/types.h"

#include <span>
#include <string>
#include <string_view>

namespace win {

HMENU CreateMenu();
HMENU CreatePopupMenu();
HMENU LoadMenu(HINSTANCE instance, const ResourceId& name);
HMENU LoadMenuIndirect(std::span<const MenuItemTemplate> items);
BOOL DestroyMenu(HMENU menu); // with its pop-ups
BOOL IsMenu(HMENU menu);

// With MF_POPUP, item is the pop-up's handle (handle_value(popup)); the menu then owns it.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR item, std::string_view text = {});
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, std::string_view text = {});
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, std::string_view text = {});
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags); // destroys a pop-up
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags); // keeps a pop-up alive

// Previous state, or -1 (0xFFFFFFFF) when there is no such item. By command the search
// goes into the pop-ups.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position); // -1 for a pop-up or no item
HMENU GetSubMenu(HMENU menu, int position);
std::string GetMenuString(HMENU menu, UINT item, UINT flags);

HMENU GetMenu(HWND window);
BOOL SetMenu(HWND window, HMENU menu); // the window does not destroy a replaced menu
BOOL DrawMenuBar(HWND window);
HMENU GetSystemMenu(HWND window, BOOL revert);

// Sends WM_INITMENUPOPUP, asks the host which item the user picks and, unless
// TPM_RETURNCMD, posts WM_COMMAND with it to the owner. With TPM_RETURNCMD the result is
// the command (0 for none), else nonzero when an item was picked.
BOOL TrackPopupMenu(
    HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect = nullptr);

HACCEL LoadAccelerators(HINSTANCE instance, const ResourceId& name);
HACCEL CreateAcceleratorTable(std::span<const ACCEL> entries);
BOOL DestroyAcceleratorTable(HACCEL table);
// A key down (virtual-key entries) or a character (the others) that matches sends
// WM_COMMAND (high word 1) to the window and answers nonzero.
int TranslateAccelerator(HWND window, HACCEL table, MSG* msg);

} // namespace win
