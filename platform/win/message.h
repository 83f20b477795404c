// The thread's message queue: sending and posting, the Peek/Get retrieval with the
// platform's priorities (posted messages and input, then the quit request, then paint
// requests, then due timers), translation and dispatch, timers on the host's clock,
// keyboard state and painting.
//
// When GetMessage finds nothing to deliver it asks the host (host.h) to wait for input: a
// view waits for the user, the test driver runs its next scripted step. A host that has
// nothing left makes GetMessage answer -1. The first such wait tells the program that
// started this one that it is ready (sys::signal_ready).
//
//   MSG msg;
//   while (win::GetMessage(&msg, nullptr, 0, 0) > 0) {
//       if (!win::IsDialogMessage(modeless, &msg)) {
//           win::TranslateMessage(&msg);
//           win::DispatchMessage(&msg);
//       }
//   }
#pragma once

#include "platform/win/types.h"

namespace win {

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// A null window posts a thread message (its hwnd stays null).
BOOL PostMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
void PostQuitMessage(int exit_code);

// 1 with a message, 0 with WM_QUIT, -1 when no input will ever come. A window filter takes
// that window and its descendants; min = max = 0 takes every message.
BOOL GetMessage(MSG* msg, HWND window, UINT min, UINT max);
BOOL PeekMessage(MSG* msg, HWND window, UINT min, UINT max, UINT remove);
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* msg); // WM_KEYDOWN of a character key posts WM_CHAR
LRESULT DispatchMessage(const MSG* msg);
DWORD GetMessageTime();
POINT GetMessagePos();

// Milliseconds on the host's clock; timers run on it.
DWORD GetTickCount();

// A window timer posts WM_TIMER (wParam = id) each time it falls due, once however late;
// a timer of no window gets an id of its own. Elapses below USER_TIMER_MINIMUM are raised.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure = nullptr);
BOOL KillTimer(HWND window, UINT_PTR id);

// Key state as of the message being handled (GetKeyState) or now (GetAsyncKeyState):
// bit 15 set while the key is down, bit 0 the toggle.
short GetKeyState(int virtual_key);
short GetAsyncKeyState(int virtual_key);

// Painting: invalid areas collect per window and become WM_PAINT when nothing else waits.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL RedrawWindow(HWND window, const RECT* rect, const void* region, UINT flags);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

} // namespace win
