// Drawing into a device context: lines, shapes, paths with Bézier curves, text and blocks
// of pixels, with the platform's rules. Lines are drawn with the selected pen and the drawing
// mix (SetROP2) and leave out their last pixel; shapes are filled with the selected brush and
// outlined with the pen, their right and bottom edges outside the shape; hatch gaps and the
// gaps of styled pens take the background colour in OPAQUE mode and are left alone in
// TRANSPARENT mode. Blocks of pixels combine pattern, source and destination with a raster
// operation; a monochrome source draws its 0 bits in the destination's text colour and its
// 1 bits in its background colour, and a colour source drawn onto a monochrome destination
// gives 1 where it has the source's background colour and 0 elsewhere. On a monochrome
// surface colours of pens and text become the nearer of black and white, and solid brushes
// of other colours are dithered.
//
//   win::SetROP2(dc, R2_MASKPEN);
//   win::SetPolyFillMode(dc, WINDING);
//   POINT star[] = {{50, 0}, {80, 90}, {0, 35}, {100, 35}, {20, 90}};
//   win::Polygon(dc, star, 5);
#pragma once

#include "platform/win/gdi/gdi_types.h"

#include <string_view>

namespace win {

BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
// Curves of 3n + 1 points (PolyBezier) or 3n points from the current position (PolyBezierTo).
BOOL PolyBezier(HDC dc, const POINT* points, DWORD count);
BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);

// With a brush and no mix (pattern copy); the frame is one logical unit wide.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y); // CLR_INVALID outside the surface

// Paths: between BeginPath and EndPath the line, curve and shape calls above record figures
// instead of drawing; the path is then stroked with the pen, filled with the brush by the fill
// mode, or both, and is gone afterwards.
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
BOOL CloseFigure(HDC dc);
BOOL StrokePath(HDC dc);
BOOL FillPath(HDC dc);
BOOL StrokeAndFillPath(HDC dc);

// Text: single-byte characters (ISO 8859-1) with the selected font at the reference point that
// the text alignment names (TA_LEFT/RIGHT/CENTER with TA_TOP/BOTTOM/BASELINE), turned by the
// font's escapement; OPAQUE mode fills the text's cell with the background colour first.
// Characters are laid out by their advance widths, without kerning.
BOOL TextOut(HDC dc, int x, int y, std::string_view text);
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, std::string_view text);
// Several texts at their own reference points in one call, each drawn as TextOut draws it (in
// order, so a later one covers an earlier one); one pass over the surface for all of them,
// which is what makes laying out a page character by character affordable. The clip
// rectangle and spacing array of each entry are not used; with TA_UPDATECP the texts are
// drawn one after another from the current position, as by TextOut.
struct POLYTEXT {
    int x = 0;
    int y = 0;
    std::string_view text;
};
BOOL PolyTextOut(HDC dc, const POLYTEXT* texts, int count);
// Width: the advances of the text; height: the font's cell height.
BOOL GetTextExtentPoint32(HDC dc, std::string_view text, SIZE* size);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
std::string GetTextFace(HDC dc); // the face the selected font was made with

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(
    HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop);
// Scales the source rectangle onto the destination's; a negative width or height mirrors.
// Where several source pixels fall on one, the stretch mode decides: BLACKONWHITE keeps black
// (AND), WHITEONBLACK keeps white (OR), COLORONCOLOR takes one, HALFTONE averages.
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y,
    int source_width, int source_height, DWORD rop);
// Draws a device-independent bitmap (1, 4, 8, 24 or 32 bits a pixel, uncompressed); gives the
// number of rows drawn, 0 on failure.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int source_x, int source_y,
    int source_width, int source_height, const void* bits, const BITMAPINFO* info, UINT usage,
    DWORD rop);

} // namespace win
