// A printed sheet as PNG bytes: 1 bit per pixel for a monochrome sheet, 8-bit RGB otherwise,
// with the sheet's resolution.
#pragma once

#include <optional>
#include <string>

class QImage;

namespace print {

// nullopt when the image cannot be encoded (out of memory).
std::optional<std::string> sheet_png(const QImage& sheet);

} // namespace print
