// A memory device context with a bitmap of its own, for drawing tests.
#pragma once

#include "platform/win/gdi/gdi.h"

#include <QImage>
#include <QRect>
#include <functional>

namespace win::testing {

class Surface {
public:
    Surface(int width, int height, bool monochrome)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = monochrome ? CreateBitmap(width, height, 1, 1, nullptr)
                            : CreateBitmap(width, height, 1, 32, nullptr);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    ~Surface()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }

    // How many pixels of the rectangle (inclusive edges) have the colour.
    int count(COLORREF color, QRect area) const
    {
        int found = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                found += at(x, y) == color ? 1 : 0;
        return found;
    }

    // The smallest rectangle holding every pixel that is not white (null when none).
    QRect ink() const
    {
        const QImage picture = *image_of_dc(dc);
        QRect box;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    box = box.united(QRect(x, y, 1, 1));
        return box;
    }

    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HBITMAP old = nullptr;
};

constexpr COLORREF black = RGB(0, 0, 0);
constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF red = RGB(255, 0, 0);
constexpr COLORREF green = RGB(0, 255, 0);
constexpr COLORREF blue = RGB(0, 0, 255);

} // namespace win::testing
