// The trap handler: while the main server carries out a request it may ask the client to
// insert a volume, confirm, answer a question, show progress or say whether the user wants
// to cancel. TasHandleError answers each such request with the matching box over the owner
// window. The nested hourglass marks work in progress and chooses that owner window.
//
//   TasInitTrap(main_window, TasHandleError);
//   TasTimeoutCursor(window, 1);  ... requests ...  TasTimeoutCursor(window, 0);
#pragma once

#include "api/core/requests/trap_slot.h"
#include "platform/win/types.h"

#include <functional>
#include <optional>
#include <string>

// Makes the window the owner of trap dialogs and installs the handler. Returns
// KelInitTrap's result.
int TasInitTrap(win::HWND window, TrapHandler handler);

// Answers the server's request: 251 go on (the text may carry the answer), 252 cancelled,
// 263 OK, 264 Yes, 265 No, 266 Retry, 267 Cancel, 1 another box result, 0 after an
// information box; an unknown number comes back unchanged.
ErrorWord TasHandleError(ErrorWord word, std::string& text);

// Nested hourglass: the outermost on makes the window the owner of trap dialogs and shows
// the wait cursor; the last off restores the cursor and closes the wait box.
void TasTimeoutCursor(win::HWND window, int on);
int TasIsTimeoutCursorOn();

// The dialogs of the volume, CD and cabinet password requests, filled in by the library
// that owns them. An empty slot answers as a dialog that cannot be created: cancelled.
using InsertMediaDialog = std::function<std::optional<std::string>(win::HWND owner, const std::string& text)>;
using InsertCDMediaDialog = std::function<std::optional<std::string>(
    win::HWND owner, const std::string& path, const std::string& line1, const std::string& line2)>;
using CabSecurityDialog = std::function<int(
    win::HWND owner, std::string& cabinet, std::string& key, std::string& stored_password)>;
void trap_set_insert_media(InsertMediaDialog dialog);
void trap_set_insert_cd_media(InsertCDMediaDialog dialog);
void trap_set_cab_security(CabSecurityDialog dialog);

// The owner window of trap dialogs.
win::HWND trap_owner();

// Forgets the owner, the hourglass and the dialog slots (for tests).
void trap_reset();
