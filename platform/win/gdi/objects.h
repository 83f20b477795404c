// Drawing objects: pens, brushes, fonts and bitmaps, made, selected into device contexts and
// deleted under the platform's names. A handle names an object of this process; objects are
// shared by every thread. Deleting an object that a device context still has selected
// invalidates the handle at once, and the device context keeps drawing with the object until
// something else is selected. Stock objects are never deleted.
//
//   HPEN red = win::CreatePen(PS_SOLID, 1, win::RGB(255, 0, 0));
//   HPEN old = win::SelectObject(dc, red);
//   ...
//   win::SelectObject(dc, old);
//   win::DeleteObject(red);
#pragma once

#include "platform/win/resources.h"

#include "platform/win/gdi/gdi_types.h"

#include <string_view>

namespace win {

HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF color);
// The colour of a window part: windows white, window text black (others grey).
COLORREF GetSysColor(int index);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
// The brush keeps a copy of the bitmap. A monochrome bitmap paints its 0 bits in the text
// colour and its 1 bits in the background colour of the device context it fills in.
HBRUSH CreatePatternBrush(HBITMAP bitmap);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);

// Height: negative, the character height (the em) in logical units; positive, the cell height
// (ascent + descent); 0, a default. Width: the average character width, 0 for the face's own.
// Escapement in tenths of a degree, counter-clockwise. The face is mapped to the fonts of this
// system: Courier faces to Liberation Mono, Helvetica/Arial/Univers and the dialog faces to
// Liberation Sans, Times faces to Liberation Serif, faces added with AddFontResource and those
// installed to themselves, and any other by its pitch and family.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision,
    DWORD quality, DWORD pitch_and_family, std::string_view face);
HFONT CreateFontIndirect(const LOGFONT* font);

// Font files (TrueType, OpenType, Type 1 ...) made known to this process; the result is the
// number of faces the file added (0: not a font file). Each add needs its own remove.
int AddFontResource(std::string_view path);
BOOL RemoveFontResource(std::string_view path);

// Bitmaps: 1 bit (monochrome: 0 black, 1 white) or 32 bits a pixel (blue, green, red, unused).
// Rows of bits are padded to 16 bits; the first row is the top one.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// A bitmap of the device context's kind: monochrome for a memory device context that has a
// monochrome bitmap selected (as it has when made), colour otherwise.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits);
LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* bits);
// A 32-bit bitmap of a library's BITMAP resource; null when the module has no such picture.
// The caller deletes it with DeleteObject.
HBITMAP LoadBitmap(HINSTANCE instance, const ResourceId& name);

HGDIOBJ GetStockObject(int object);
inline HPEN GetStockPen(int pen)
{
    return handle_from<HPEN>(handle_value(GetStockObject(pen)));
}
inline HBRUSH GetStockBrush(int brush)
{
    return handle_from<HBRUSH>(handle_value(GetStockObject(brush)));
}
inline HFONT GetStockFont(int font)
{
    return handle_from<HFONT>(handle_value(GetStockObject(font)));
}

// Selecting gives back the object of that kind that was selected before (null on failure).
// Selecting a bitmap into a memory device context makes it the drawing surface; a bitmap is
// selected into at most one device context at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HPEN SelectObject(HDC dc, HPEN pen);
HBRUSH SelectObject(HDC dc, HBRUSH brush);
HFONT SelectObject(HDC dc, HFONT font);
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

BOOL DeleteObject(HGDIOBJ object);
template <class Handle> BOOL DeleteObject(Handle object)
{
    return DeleteObject(handle_from<HGDIOBJ>(handle_value(object)));
}
UINT GetObjectType(HGDIOBJ object);

// The object's description: a bitmap's size and depth, a pen's, a brush's, a font's.
BOOL GetObject(HBITMAP bitmap, BITMAP* out);
BOOL GetObject(HPEN pen, LOGPEN* out);
BOOL GetObject(HBRUSH brush, LOGBRUSH* out);
BOOL GetObject(HFONT font, LOGFONT* out);

// Any handle of the layer as the generic object handle, and back.
template <class Handle> HGDIOBJ gdi_object(Handle handle)
{
    return handle_from<HGDIOBJ>(handle_value(handle));
}

} // namespace win
