// The drawing layer in one include: device contexts over QImage surfaces (memory bitmaps,
// window pictures, printed sheets) with the platform's drawing calls, so that the viewer,
// the COLD drawing back end and printing draw the same on the screen, into page bitmaps
// and on paper, with no display needed.
//
//   HDC dc = win::CreateCompatibleDC(nullptr);
//   HBITMAP page = win::CreateCompatibleBitmap(dc, 850, 1100);
//   win::SelectObject(dc, page);
//   win::PatBlt(dc, 0, 0, 850, 1100, WHITENESS);
//   HFONT courier = win::CreateFont(-50, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
//                                   PROOF_QUALITY, FIXED_PITCH | FF_MODERN, "Courier");
//   win::SelectObject(dc, courier);
//   win::TextOut(dc, 100, 100, "Statement");
#pragma once

#include "platform/win/gdi/device_context.h"
#include "platform/win/gdi/drawing.h"
#include "platform/win/gdi/gdi_types.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/gdi/printing.h"
#include "platform/win/gdi/surfaces.h"
