// The drawing layer as a view or a test sees it: the pictures of windows (what GetDC and
// BeginPaint draw on), bitmaps as QImage and back, and the single-byte text of the window
// layer as Qt text. Every surface is a QImage, so pictures are made and read with no display.
//
//   win::WindowSurfaces surfaces;            // in a host:
//   HDC window_dc(HWND window) override { return surfaces.get_dc(window); }
//   void release_dc(HWND window, HDC dc) override { surfaces.release_dc(window, dc); }
#pragma once

#include "platform/win/types.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace win {

namespace gdi {
struct Bitmap;
}

// One picture per window, of its client area's size, kept between paints; white where
// nothing was drawn yet. A device context from get_dc draws on it with the screen's
// capabilities until release_dc.
class WindowSurfaces {
public:
    WindowSurfaces();
    ~WindowSurfaces();
    WindowSurfaces(const WindowSurfaces&) = delete;
    WindowSurfaces& operator=(const WindowSurfaces&) = delete;

    HDC get_dc(HWND window); // null for a window that does not exist
    void release_dc(HWND window, HDC dc);
    // The window's picture as drawn so far (nullopt before the first drawing).
    std::optional<QImage> picture(HWND window) const;
    void forget(HWND window);

private:
    std::map<HWND, std::shared_ptr<gdi::Bitmap>> pictures_;
};

// A copy of a bitmap's pixels (Format_Mono or Format_RGB32); nullopt for no bitmap.
std::optional<QImage> image_of_bitmap(HBITMAP bitmap);
// A colour bitmap (or a monochrome one, for an image of one bit a pixel) with the image's
// pixels.
HBITMAP bitmap_from_image(const QImage& image);
// The picture a device context draws on (its bitmap, window picture or sheet), as it is now.
std::optional<QImage> image_of_dc(HDC dc);

// Puts the source rectangle of a picture (Format_RGB32 or Format_Mono with the colour table
// {black, white}), unscaled, at (x, y) of a device context with a raster operation, within
// its clip. The picture's pixels are its colours (as for a device-independent bitmap). Copies
// and the AND and OR mixes between pictures of the surface's kind go row by row, so that a
// picture kept by its owner is drawn again at the cost of a memory copy. FALSE for no
// context or picture.
BOOL draw_picture(HDC dc, int x, int y, const QImage& picture, QRect source, DWORD rop);

// The window layer's text (single bytes, ISO 8859-1) and Qt's.
QString to_qstring(std::string_view text);
std::string from_qstring(const QString& text); // characters beyond 8 bits become '?'

// The Qt font that draws a font handle's text (nullopt for no font).
std::optional<QFont> qt_font_of(HFONT font);

// Font metrics for a host: the dialog-unit metrics of a face at a size in points on the screen
// (the average width of the alphabet, as dialog units are measured, and the cell height).
struct FontCell {
    int average_width = 0;
    int height = 0;
};
FontCell screen_font_cell(std::string_view face, int points, int weight, bool italic);

} // namespace win
