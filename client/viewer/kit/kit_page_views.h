// Page views through the imaging kit: a TIFF or JPEG page file is decoded into the active
// page state's kit page once, and then scaled, turned, painted with the display options,
// written clipped or turned into a new file, or copied to the clipboard, without decoding
// it again. Also page bitmaps for other drawing code. Results are 1 for success and 0 for
// failure unless stated; kit failures are shown in the kit's error box (Check).
//
//   TasPixmLoadPage(file);
//   TasPixmSetHorzEmph(1);
//   TasPixmSetScaleRotate(-1, 0, 0, client.right, client.bottom);
//   TasPixmPaintPage(view, paint_dc, &client, &paint.rcPaint, scroll_x, scroll_y, 0);
#pragma once

#include "platform/win/gdi/gdi.h"

#include <string_view>

// Loads the kit filters for the life of the display frame; 0 when the kit's view module
// cannot be opened or a filter cannot be loaded.
int TasPixmViewInit();
int TasPixmViewFree();

// Frees the active page's kit page, view options and palette; 0 without an active page
// state.
int TasPixmClearPage();
int TasPixmLoadPage(std::string_view path);

// zoom: a ScaleMode; scale 0 computes the scale that the zoom gives in the client (and
// stores it as the drawing scale), any other is used as given.
int TasPixmSetScaleRotate(double zoom, int rotation, double scale, int client_width, int client_height);

int TasPixmSetGrayscale(int flag);
int TasPixmSetVertEmph(int flag);
int TasPixmSetHorzEmph(int flag);
int TasPixmSetInvert(int value);
int TasPixmSetBrightness(int value);
int TasPixmSetContrast(int value);

// Paints the active page into the destination rectangle (null update: all of it), the
// page's pixel (x, y) at the destination's top-left. Without a device context the window's
// is used. 0 without a page; a paint that fails only beeps.
int TasPixmPaintPage(win::HWND window, win::HDC dc, const win::RECT* destination,
    const win::RECT* update, int x, int y, win::DWORD rop);

// Writes the rectangle (displayed-page pixels, scroll included) of the page, in image
// resolution, as a new image file.
int TasPixmClipPage(const win::RECT& rectangle, std::string_view path);
// Writes the whole page turned by the rotation (degrees) as a new image file.
int TasPixmOrientPage(int rotation, std::string_view path);

// Puts that part of the page (inches), in image pixels, on the clipboard as CF_BITMAP; a
// width or height of 0 copies the whole page.
int TasPixmCopyPage(win::HWND owner, double top, double left, double width, double height);

// A bitmap (the caller's) holding that part (inches) of the file's first page, painted
// inverted through the device context; null when the file cannot be decoded or its
// resolution is not 75 to 1200 whole dots per inch.
win::HBITMAP TasPixmCreateBitmap(
    win::HDC dc, std::string_view path, double top, double left, double width, double height);
