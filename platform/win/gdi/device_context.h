// Device contexts: what a drawing goes to (a memory bitmap, a window's picture, a printed
// sheet, or the screen for measuring only) and the attributes drawing reads: selected pen,
// brush, font and bitmap, colours, background and fill modes, the drawing mix, text
// alignment, stretch mode, origins, the current position, and the device's capabilities.
// Logical coordinates map to device pixels one to one (MM_TEXT) after the window and
// viewport origins.
//
//   HDC memory = win::CreateCompatibleDC(nullptr);          // compatible with the screen
//   HBITMAP page = win::CreateCompatibleBitmap(memory, 1700, 2200);   // monochrome
//   HBITMAP old = win::SelectObject(memory, page);
//   win::PatBlt(memory, 0, 0, 1700, 2200, WHITENESS);
#pragma once

#include "platform/win/gdi/gdi_types.h"

#include <string_view>

namespace win {

// Defined by the printer layer; this layer hands it on to the printer provider (printing.h).
struct DEVMODE;

// A memory device context with a 1 x 1 monochrome bitmap selected, with the capabilities of
// the given device context (null: the screen).
HDC CreateCompatibleDC(HDC dc);
// "DISPLAY" (as driver or device) gives a context of the screen, for measuring and for making
// compatible ones; any other device is a printer, made by the printer provider.
HDC CreateDC(std::string_view driver, std::string_view device, std::string_view output,
    const DEVMODE* settings);
BOOL DeleteDC(HDC dc);

int GetDeviceCaps(HDC dc, int index);

// Attributes; each setter gives back the previous value (the error value on failure: 0,
// CLR_INVALID or GDI_ERROR as on the platform).
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
int SetROP2(HDC dc, int mix);
int GetROP2(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
int SetMapMode(HDC dc, int mode); // only MM_TEXT
int GetMapMode(HDC dc);
DWORD SetMapperFlags(HDC dc, DWORD flags);

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC dc, POINT* origin);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetWindowOrgEx(HDC dc, POINT* origin);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL GetCurrentPositionEx(HDC dc, POINT* position);

// Drawing is limited to this rectangle (logical coordinates) within any earlier limit.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);

// The attributes and selected objects on a stack: SaveDC gives the new depth (0 on failure);
// RestoreDC takes a depth, or a negative count back from the top.
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);

} // namespace win
