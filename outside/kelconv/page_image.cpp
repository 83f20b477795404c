/*
 * Turns the bytes of a picture file into a raster with its resolution, resamples it, and turns it
 * back into bytes. Reading settles the codec from the contents and, on the TIFF and JPEG path,
 * expands a palette, so that the resampling has bilevel, grey and colour to deal with. The
 * resolutions travel as plain doubles beside the raster, with 0 for unknown, and become tags again
 * only on writing. Failure is told in the return value: a non-empty reason from reading, nullopt
 * from the other two.
 */
#include "outside/kelconv/page_image.h"

#include "outside/kelconv/bitmap_file.h"
#include "platform/imaging/codecs.h"

#include <algorithm>
#include <cmath>

namespace kelconv {

namespace {

// Gives 0 both when the tag is missing and when its denominator is 0, which the rest of the code
// takes as not known. The division is done in doubles: 601 over 2 gives 300.5.
double dpi_of(const imaging::TagMap& tags, int tag)
{
    const auto found = tags.find(tag);
    if (found == tags.end() || imaging::resolution_denominator(found->second) == 0)
        return 0;
    return static_cast<double>(imaging::resolution_numerator(found->second))
        / imaging::resolution_denominator(found->second);
}

// Palette pages become colour pages: the outputs know bilevel, grey and colour only.
std::optional<imaging::Raster> without_palette(imaging::Raster raster)
{
    if (raster.form != imaging::PixelForm::palette)
        return raster;
    auto colour = imaging::make_raster(imaging::PixelForm::colour, raster.width, raster.height);
    if (!colour)
        return std::nullopt;
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x)
            colour->colour[static_cast<std::size_t>(y) * static_cast<std::size_t>(raster.width)
                + static_cast<std::size_t>(x)]
                = raster.colour_map[raster.row(y)[x]];
    return colour;
}

// The source columns (or rows) [first, last) that target column i of n takes in from m.
std::pair<int, int> source_span(int i, int n, int m)
{
    // The product is taken in 64 bits, since i * m can pass the int range on large pages.
    // Neighbouring spans meet without gap or overlap when shrinking: 5 columns onto 2 give [0, 2)
    // and [2, 5).
    const auto first = static_cast<int>(static_cast<std::int64_t>(i) * m / n);
    const auto last = static_cast<int>((static_cast<std::int64_t>(i) + 1) * m / n);
    // When enlarging, the two bounds can be equal, so the span is widened to one pixel and no area
    // is 0: 2 columns onto 3 give [0, 1), [0, 1) and [1, 2).
    return {first, std::max(last, first + 1)};
}

std::uint8_t channel(std::uint32_t rgb, int shift)
{
    return static_cast<std::uint8_t>((rgb >> shift) & 0xFF);
}

} // namespace

std::string read_page_image(std::span<const std::uint8_t> bytes, PageImage& page)
{
    // The page is assigned only after a decoder has succeeded, so a failed read leaves the
    // caller's page as it was.
    if (looks_like_bitmap(bytes)) {
        BitmapPage bitmap;
        std::string reason;
        if (!read_bitmap(bytes, bitmap, reason))
            return reason;
        page.raster = std::move(bitmap.raster);
        page.x_dpi = bitmap.x_dpi;
        page.y_dpi = bitmap.y_dpi;
        return {};
    }
    imaging::DecodedPage decoded;
    std::string message;
    imaging::KitStatus status = 0;
    if (imaging::looks_like_tiff(bytes))
        status = imaging::decode_tiff(bytes, decoded, message);
    else if (imaging::looks_like_jpeg(bytes))
        status = imaging::decode_jpeg(bytes, decoded, message);
    else
        return "not a TIFF, JPEG or bitmap file";
    // An empty string means success to the caller, so a failure without a message must be given
    // one.
    if (status < 0)
        return message.empty() ? "the page cannot be decoded" : message;
    auto raster = without_palette(std::move(decoded.raster));
    if (!raster)
        return "no memory for the page";
    page.raster = std::move(*raster);
    page.x_dpi = dpi_of(decoded.tags, imaging::tag_x_resolution);
    page.y_dpi = dpi_of(decoded.tags, imaging::tag_y_resolution);
    return {};
}

std::optional<PageImage> scaled(const PageImage& page, double factor, bool to_grey)
{
    const imaging::Raster& source = page.raster;
    const bool bilevel = source.form == imaging::PixelForm::bilevel;
    const imaging::PixelForm form = bilevel && to_grey ? imaging::PixelForm::grey : source.form;
    if (std::abs(factor - 1.0) < 1e-9 && form == source.form)
        return page;
    // Written as a negation so that NaN is refused too, since NaN > 0 is false.
    if (!(factor > 0) || !std::isfinite(factor))
        return std::nullopt;
    const double width = std::max(1.0, std::round(source.width * factor));
    const double height = std::max(1.0, std::round(source.height * factor));
    // The 1e9 bound comes first because it keeps the casts to integers in range; raster_bytes then
    // refuses what passes the raster limit.
    if (width > 1e9 || height > 1e9
        || !imaging::raster_bytes(
            form, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return std::nullopt;
    auto target = imaging::make_raster(form, static_cast<int>(width), static_cast<int>(height));
    if (!target)
        return std::nullopt;
    const int tw = target->width;
    const int th = target->height;
    std::vector<std::pair<int, int>> columns(static_cast<std::size_t>(tw));
    for (int x = 0; x < tw; ++x)
        columns[static_cast<std::size_t>(x)] = source_span(x, tw, source.width);
    for (int y = 0; y < th; ++y) {
        const auto [top, bottom] = source_span(y, th, source.height);
        for (int x = 0; x < tw; ++x) {
            const auto [left, right] = columns[static_cast<std::size_t>(x)];
            const auto area = static_cast<std::uint64_t>(right - left)
                * static_cast<std::uint64_t>(bottom - top);
            if (bilevel) {
                std::uint64_t black = 0;
                for (int sy = top; sy < bottom; ++sy)
                    for (int sx = left; sx < right; ++sx)
                        black += source.black(sx, sy) ? 1 : 0;
                if (form == imaging::PixelForm::bilevel) {
                    // Pixels are packed eight to a byte, the leftmost in the high bit: x = 10 sets
                    // 0x20 in byte 1. Only black is written, so the rows must start clear.
                    if (black > 0)
                        target->row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                } else {
                    // The white share, rounded to nearest: 1 black pixel of 4 gives (255 * 3 + 2)
                    // / 4 = 191.
                    target->row(y)[x]
                        = static_cast<std::uint8_t>((255 * (area - black) + area / 2) / area);
                }
                continue;
            }
            std::uint64_t sums[3] = {0, 0, 0};
            for (int sy = top; sy < bottom; ++sy)
                for (int sx = left; sx < right; ++sx) {
                    const std::uint32_t rgb = source.rgb(sx, sy);
                    sums[0] += channel(rgb, 16);
                    sums[1] += channel(rgb, 8);
                    sums[2] += channel(rgb, 0);
                }
            const auto mean
                = [&](int c) { return static_cast<std::uint32_t>((sums[c] + area / 2) / area); };
            if (form == imaging::PixelForm::grey)
                target->row(y)[x] = static_cast<std::uint8_t>(mean(0));
            else
                target->colour[static_cast<std::size_t>(y) * static_cast<std::size_t>(tw)
                    + static_cast<std::size_t>(x)]
                    = mean(0) << 16 | mean(1) << 8 | mean(2);
        }
    }
    PageImage result;
    result.raster = std::move(*target);
    // Worked out from the sides actually made, not from factor, so that rounding a side does not
    // change the page's printed size: 401 pixels at 200 dpi halved to 201 have 100.25 dpi. An
    // unknown 0 stays 0.
    result.x_dpi = page.x_dpi * tw / source.width;
    result.y_dpi = page.y_dpi * th / source.height;
    return result;
}

std::optional<std::vector<std::uint8_t>> encode_page_image(
    const PageImage& page, char letter, int jpeg_quality, std::string& why)
{
    if (letter == 'B')
        return write_bitmap(page.raster, page.x_dpi, page.y_dpi);
    imaging::TagMap tags;
    // With either resolution unknown, both tags are left out.
    if (page.x_dpi > 0 && page.y_dpi > 0) {
        tags[imaging::tag_x_resolution] = imaging::resolution_word_of(page.x_dpi);
        tags[imaging::tag_y_resolution] = imaging::resolution_word_of(page.y_dpi);
    }
    std::vector<std::uint8_t> bytes;
    imaging::KitStatus status = 0;
    if (letter == 'T') {
        tags[imaging::tag_compression] = page.raster.form == imaging::PixelForm::bilevel
            ? imaging::compression_group4
            : imaging::compression_deflate;
        status = imaging::encode_tiff(page.raster, tags, bytes, why);
    } else if (letter == 'J') {
        tags[imaging::tag_jpeg_quality]
            = static_cast<std::uint32_t>(std::clamp(jpeg_quality, 1, 100));
        status = imaging::encode_jpeg(page.raster, tags, bytes, why);
    } else {
        why = std::string("no output of the letter '") + letter + "'";
        return std::nullopt;
    }
    if (status < 0) {
        if (why.empty())
            why = "the page cannot be written";
        return std::nullopt;
    }
    return bytes;
}

} // namespace kelconv
