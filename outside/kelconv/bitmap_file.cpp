/*
 * Turns the bytes of a Windows bitmap into a page raster and a raster back into such bytes.
 * Reading checks the headers, colour table and row sizes against the length of the input before
 * any pixel is touched, then picks the bilevel, grey or colour form from the colour table and
 * copies the rows so that the top one comes first. Writing makes 1-bit files from bilevel rasters
 * and 24-bit files from the others, with the bottom row first. In a bilevel raster a set bit is
 * black, so both directions may have to invert the bits.
 */
#include "outside/kelconv/bitmap_file.h"

#include <cmath>
#include <limits>

namespace kelconv {

namespace {

constexpr std::size_t file_header_size = 14;
// The smallest info header accepted. Longer ones pass too, and the colour table is then looked for
// behind their full length.
constexpr std::uint32_t info_header_size = 40;

// Reads the low byte first on any machine. The bounds are not checked here: the caller makes sure
// that four bytes lie at this place. Each byte is widened before the shift, as shifting a set top
// bit by 24 would overflow an int.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8
        | static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The weights add up to 1000 and the 500 rounds to the nearest. Equal channels come back
// unchanged, and pure red gives (255 * 299 + 500) / 1000 = 76.
std::uint8_t grey_of(std::uint32_t rgb)
{
    const unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// The field is signed, and zero or less gives 0 for no known resolution. Rounding makes up for the
// whole metres of the format: 3780 * 0.0254 = 96.012 becomes 96.
double dpi_of(std::uint32_t pixels_per_metre)
{
    const auto value = static_cast<std::int32_t>(pixels_per_metre);
    return value > 0 ? std::round(value * 0.0254) : 0;
}

// The reverse of dpi_of: 96 / 0.0254 = 3779.5 is stored as 3780 and is read back as 96.
std::uint32_t pixels_per_metre(double dpi)
{
    return dpi > 0 ? static_cast<std::uint32_t>(std::lround(dpi / 0.0254)) : 0;
}

} // namespace

bool looks_like_bitmap(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// On failure returns false with the cause in reason and leaves page as it was. On success reason
// is not touched.
bool read_bitmap(std::span<const std::uint8_t> bytes, BitmapPage& page, std::string& reason)
{
    const auto refuse = [&](const char* why) {
        reason = why;
        return false;
    };
    // The two headers take 54 bytes, which covers all the fixed offsets read below, the last being
    // the four bytes at 46.
    if (!looks_like_bitmap(bytes) || bytes.size() < file_header_size + info_header_size)
        return refuse("not a Windows bitmap");
    const std::uint32_t offset = u32(bytes, 10);
    const std::uint32_t header = u32(bytes, 14);
    // The length is taken from the file's size and not added to the header's, so a huge value
    // cannot wrap around and pass.
    if (header < info_header_size || header > bytes.size() - file_header_size)
        return refuse("the info header does not fit the file");
    const auto width = static_cast<std::int32_t>(u32(bytes, 18));
    const auto signed_height = static_cast<std::int32_t>(u32(bytes, 22));
    const std::uint16_t planes = u16(bytes, 26);
    const std::uint16_t bits = u16(bytes, 28);
    const std::uint32_t compression = u32(bytes, 30);
    const std::uint32_t colours_used = u32(bytes, 46);
    if (planes != 1)
        return refuse("the bitmap has more than one plane");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return refuse("the bitmap's bit count is not 1, 4, 8, 24 or 32");
    if (compression != 0 && !(compression == 3 && bits == 32))
        return refuse("the bitmap's rows are compressed");
    if (width <= 0 || signed_height == 0
        || signed_height == std::numeric_limits<std::int32_t>::min())
        return refuse("the bitmap has no size");
    // A negative height means that the top row is stored first. It is widened to 64 bits before
    // the sign is turned.
    const bool top_down = signed_height < 0;
    const std::uint64_t height = static_cast<std::uint64_t>(
        top_down ? -static_cast<std::int64_t>(signed_height) : signed_height);

    // Colour table: after the info header, up to the rows.
    std::vector<std::uint32_t> table;
    if (bits <= 8) {
        const std::uint64_t most = std::uint64_t {1} << bits;
        // A count of 0 stands for the full table, which is 256 entries at 8 bits.
        const std::uint64_t entries = colours_used == 0 ? most : colours_used;
        if (entries > most)
            return refuse("the colour table is longer than the bit count allows");
        const std::uint64_t table_start = file_header_size + header;
        if (table_start + entries * 4 > offset || table_start + entries * 4 > bytes.size())
            return refuse("the colour table does not fit before the rows");
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::size_t at = static_cast<std::size_t>(table_start + i * 4);
            // An entry is stored as blue, green, red and an unused byte, and is kept as 0xRRGGBB.
            table.push_back(static_cast<std::uint32_t>(bytes[at + 2]) << 16
                | static_cast<std::uint32_t>(bytes[at + 1]) << 8 | bytes[at]);
        }
    }
    // Rows are padded to whole groups of 4 bytes: 10 pixels at 24 bits are 240 bits, or 30 bytes,
    // and take 32.
    const std::uint64_t row_size = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is tested first so that the subtraction cannot wrap. The product stays just below
    // 2^64 even for the largest width and height at 32 bits.
    if (offset > bytes.size() || row_size * height > bytes.size() - offset)
        return refuse("the rows do not fit in the file");

    // Only a table of pure black and pure white, in either order, makes a bilevel page. Any other
    // 1-bit picture, say red on white, becomes grey or colour.
    const bool bilevel = bits == 1 && table.size() == 2
        && ((table[0] == 0 && table[1] == 0xFFFFFF) || (table[0] == 0xFFFFFF && table[1] == 0));
    bool grey = bits <= 8 && !bilevel;
    // One entry with unequal channels makes the whole page colour. Pictures of 24 and 32 bits have
    // no table and stay colour even if all their pixels are grey.
    for (std::uint32_t entry : table)
        grey = grey && ((entry >> 16) & 0xFF) == (entry & 0xFF)
            && ((entry >> 8) & 0xFF) == (entry & 0xFF);
    const imaging::PixelForm form = bilevel ? imaging::PixelForm::bilevel
        : grey                              ? imaging::PixelForm::grey
                                            : imaging::PixelForm::colour;
    // Refused before any memory is asked for. The height must also fit the int used for raster
    // rows.
    if (height > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
        || !imaging::raster_bytes(form, static_cast<std::uint64_t>(width), height))
        return refuse("the bitmap is larger than a page may be");
    auto raster = imaging::make_raster(form, width, static_cast<int>(height));
    if (!raster)
        return refuse("no memory for the bitmap");

    const bool zero_is_black = bilevel && table[0] == 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        // For a bottom-up file of 3 rows, output row 0 comes from stored row 2.
        const std::uint64_t stored = top_down ? y : height - 1 - y;
        const std::uint8_t* row = bytes.data() + offset + stored * row_size;
        const int out_y = static_cast<int>(y);
        if (bilevel) {
            std::uint8_t* out = raster->row(out_y);
            const std::size_t count = (static_cast<std::size_t>(width) + 7) / 8;
            for (std::size_t i = 0; i < count; ++i)
                out[i] = zero_is_black ? static_cast<std::uint8_t>(~row[i]) : row[i];
            // Clears the bits behind the last pixel, which inverting could have turned black. At a
            // width of 10 the second byte is masked with 0xC0, leaving its two pixels.
            if (width % 8)
                out[count - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgb = 0;
            if (bits <= 8) {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives a shift of 8
                // - 4 - 12 % 8 = 0 in byte 12 / 8 = 1, the low half of the second byte.
                const unsigned shift = 8 - bits - (static_cast<unsigned>(x) * bits) % 8;
                const unsigned index
                    = (row[static_cast<std::size_t>(x) * bits / 8] >> shift) & ((1u << bits) - 1);
                // A table may be shorter than the bit count allows. An index behind its end is
                // drawn black and not read from memory.
                rgb = index < table.size() ? table[index] : 0;
            } else {
                // Steps by 3 or 4 bytes a pixel; the fourth byte of a 32-bit pixel is not used.
                const std::size_t at = static_cast<std::size_t>(x) * (bits / 8);
                rgb = static_cast<std::uint32_t>(row[at + 2]) << 16
                    | static_cast<std::uint32_t>(row[at + 1]) << 8 | row[at];
            }
            if (form == imaging::PixelForm::grey)
                raster->row(out_y)[x] = grey_of(rgb);
            else
                raster->colour[static_cast<std::size_t>(out_y) * static_cast<std::size_t>(width)
                    + static_cast<std::size_t>(x)]
                    = rgb;
        }
    }
    // The raster is moved out, and the page filled in, only once nothing can be refused any more.
    page.raster = std::move(*raster);
    page.x_dpi = dpi_of(u32(bytes, 38));
    page.y_dpi = dpi_of(u32(bytes, 42));
    return true;
}

std::vector<std::uint8_t> write_bitmap(const imaging::Raster& raster, double x_dpi, double y_dpi)
{
    const bool bilevel = raster.form == imaging::PixelForm::bilevel;
    // Grey rasters are written with 24 bits as well, so a grey page read back from such a file
    // comes in as colour.
    const int bits = bilevel ? 1 : 24;
    const std::uint64_t row_size = (static_cast<std::uint64_t>(raster.width) * bits + 31) / 32 * 4;
    const std::uint32_t table = bilevel ? 8 : 0;
    // The rows begin at 14 + 40 + 8 = 62 in a bilevel file and at 54 in a colour one.
    const std::uint32_t offset
        = static_cast<std::uint32_t>(file_header_size) + info_header_size + table;
    const std::uint64_t image_size = row_size * static_cast<std::uint64_t>(raster.height);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(offset + image_size));
    out.push_back('B');
    out.push_back('M');
    // The size fields have only 32 bits, so a larger total is written as the highest value and
    // does not wrap to a small one.
    put32(
        out, static_cast<std::uint32_t>(std::min<std::uint64_t>(offset + image_size, 0xFFFFFFFFu)));
    put32(out, 0);
    put32(out, offset);
    put32(out, info_header_size);
    put32(out, static_cast<std::uint32_t>(raster.width));
    // A positive height announces the bottom row first, so the loop over the rows below has to run
    // from the last one up.
    put32(out, static_cast<std::uint32_t>(raster.height));
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(bits));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(image_size, 0xFFFFFFFFu)));
    put32(out, pixels_per_metre(x_dpi));
    put32(out, pixels_per_metre(y_dpi));
    put32(out, bilevel ? 2 : 0);
    put32(out, 0);
    if (bilevel) {
        put32(out, 0x000000); // index 0: black
        put32(out, 0xFFFFFF); // index 1: white
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_size), 0);
    for (int y = raster.height - 1; y >= 0; --y) {
        // Clears the padding at the end of the row, which the pixel loops do not write.
        std::fill(row.begin(), row.end(), 0);
        if (bilevel) {
            const std::size_t count = (static_cast<std::size_t>(raster.width) + 7) / 8;
            // Index 0 is black in the table above while a set bit is black in the raster, so every
            // bit is inverted. The mask after the loop then sets the unused bits of the last byte
            // back to 0.
            for (std::size_t i = 0; i < count; ++i)
                row[i] = static_cast<std::uint8_t>(~raster.row(y)[i]);
            if (raster.width % 8)
                row[count - 1] &= static_cast<std::uint8_t>(0xFF << (8 - raster.width % 8));
        } else {
            for (int x = 0; x < raster.width; ++x) {
                const std::uint32_t rgb = raster.rgb(x, y);
                const std::size_t at = static_cast<std::size_t>(x) * 3;
                // The file wants blue first, and that is the low byte of the colour value.
                row[at] = static_cast<std::uint8_t>(rgb);
                row[at + 1] = static_cast<std::uint8_t>(rgb >> 8);
                row[at + 2] = static_cast<std::uint8_t>(rgb >> 16);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

} // namespace kelconv
