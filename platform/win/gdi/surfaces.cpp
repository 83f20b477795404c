#include "platform/win/gdi/surfaces.h"

#include "platform/win/gdi/device_context.h"
#include "platform/win/gdi/gdi_state.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/window.h"

#include <QPainter>

namespace win {

using namespace gdi;

WindowSurfaces::WindowSurfaces() = default;
WindowSurfaces::~WindowSurfaces() = default;

HDC WindowSurfaces::get_dc(HWND window)
{
    RECT client;
    if (!IsWindow(window) || !GetClientRect(window, &client))
        return nullptr;
    const QSize size(client.right - client.left, client.bottom - client.top);
    auto& picture = pictures_[window];
    if (!picture)
        picture = std::make_shared<Bitmap>();
    if (picture->image.size() != size) {
        QImage resized(size, QImage::Format_RGB32);
        if (!resized.isNull()) {
            resized.fill(qRgb(255, 255, 255));
            if (!picture->image.isNull()) {
                QPainter painter(&resized);
                painter.drawImage(0, 0, picture->image);
            }
        }
        picture->image = std::move(resized);
    }
    auto dc = make_dc(Dc::Kind::window, screen_caps());
    dc->surface = picture;
    return register_dc(dc);
}

void WindowSurfaces::release_dc(HWND, HDC dc)
{
    const auto context = find_dc(dc);
    if (context && context->kind == Dc::Kind::window)
        DeleteDC(dc);
}

std::optional<QImage> WindowSurfaces::picture(HWND window) const
{
    const auto it = pictures_.find(window);
    if (it == pictures_.end() || it->second->image.isNull())
        return std::nullopt;
    return it->second->image;
}

void WindowSurfaces::forget(HWND window)
{
    pictures_.erase(window);
}

std::optional<QImage> image_of_bitmap(HBITMAP handle)
{
    const auto bitmap = find_as<Bitmap>(gdi_object(handle));
    if (!bitmap)
        return std::nullopt;
    return bitmap->image;
}

HBITMAP bitmap_from_image(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    if (image.depth() == 1) {
        // Our own colour table (0 black, 1 white), whatever the image's was.
        bitmap->image = make_monochrome(image.width(), image.height());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                bitmap->image.setPixel(x, y, is_light(image.pixel(x, y)) ? 1 : 0);
    } else {
        bitmap->image = image.convertToFormat(QImage::Format_RGB32);
    }
    return handle_from<HBITMAP>(handle_value(add(bitmap)));
}

std::optional<QImage> image_of_dc(HDC dc)
{
    const auto context = find_dc(dc);
    if (!context || !context->target())
        return std::nullopt;
    return context->target()->image;
}

QString to_qstring(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string from_qstring(const QString& text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text)
        out.push_back(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
    return out;
}

} // namespace win
