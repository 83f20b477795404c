// Windows of other processes of this user on this machine: finding one by class and title,
// posting it a message, and sending it a block of data (WM_COPYDATA). A thread that wants
// its windows found listens on a socket of its own in the user's private folder; a message
// travels over it to that thread's message loop, which takes posted messages with its other
// input and handles sent ones while it waits for input. Both ends check that the peer runs
// as the same user. Messages that carry a pointer other than WM_COPYDATA's cannot cross
// (posting or sending them fails), so only WM_COPYDATA, WM_NULL, WM_CLOSE, WM_COMMAND,
// WM_SYSCOMMAND and messages from WM_USER on travel.
//
//   win::ListenToOtherProcesses();                      // in the receiving program
//   HWND frame = win::FindWindow("DocDisplay", nullptr);  // in another one
//   COPYDATASTRUCT data{1, sizeof record, &record};
//   win::SendMessage(frame, WM_COPYDATA, 0, win::to_lparam(&data));
#pragma once

#include "platform/win/types.h"

namespace win {

// Makes this thread's top-level and message-only windows reachable from other processes
// until the window model is reset or the thread ends. FALSE when no socket could be made.
BOOL ListenToOtherProcesses();
// The listening socket (to wait on in a view's event loop), or -1.
int OtherProcessesSocket();

// Null class or title: any. Names compare without case. This thread's windows come first,
// then those of the other listening threads and processes. A window of another process comes
// back as a handle of this thread that PostMessage and SendMessage carry there.
HWND FindWindow(const char* class_name, const char* title);
// parent null: top-level windows; HWND_MESSAGE: message-only windows; else the parent's
// children (of this thread). The search starts after the window after (null: the first).
HWND FindWindowEx(HWND parent, HWND after, const char* class_name, const char* title);

} // namespace win
