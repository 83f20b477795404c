#include "platform/print/sheet_png.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace print {

std::optional<std::string> sheet_png(const QImage& sheet)
{
    QImage image = sheet;
    if (image.format() != QImage::Format_Mono && image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    // Sheets are mostly white: light compression (level 1) is nearly as small and much
    // quicker than the default.
    writer.setQuality(80);
    if (!writer.write(image))
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace print
