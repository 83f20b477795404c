/*
 * Cuts a TIFF of several pages into one TIFF file per page, moving the coded strips across without
 * decoding them. split_pages walks the pages of the input, makes a new file for each in the folder
 * it is given, and hands both open files to copy_page. That function checks the page first, then
 * sets the tags, then writes the strips, because the strips mean nothing without the tags that
 * describe them. Failures travel back as text, an empty string meaning success, and the first one
 * ends the split.
 */
#include "fax/faxinbox/page_split.h"

#include "platform/fax/pages/quiet_tiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t largest_side = 65536;
// 268,435,456 bytes, held against each coded strip and against the sum of a page's strips, not
// against the decoded picture.
constexpr std::uint64_t largest_page_bytes = 256u << 20;

// Only codings whose strips can be read with the tags copy_page carries over are let through.
// JPEG, for one, may keep its tables in a separate tag that is not copied, so it falls to the
// default.
bool copyable(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return true;
    default:
        return false;
    }
}

// T must be the exact type libtiff uses for the tag: the value passes through untyped variable
// arguments, so the compiler cannot catch a wrong one. A tag the input lacks stays unset in the
// output.
template <class T> void copy_tag(TIFF* in, TIFF* out, ttag_t tag)
{
    T value {};
    if (TIFFGetField(in, tag, &value))
        TIFFSetField(out, tag, value);
}

void copy_pair(TIFF* in, TIFF* out, ttag_t tag)
{
    std::uint16_t first = 0, second = 0;
    if (TIFFGetField(in, tag, &first, &second))
        TIFFSetField(out, tag, first, second);
}

void copy_text(TIFF* in, TIFF* out, ttag_t tag)
{
    const char* text = nullptr;
    if (TIFFGetField(in, tag, &text) && text)
        TIFFSetField(out, tag, text);
}

std::string copy_page(TIFF* in, TIFF* out)
{
    // Both sides stay 0 when their tags are missing, so the size test below refuses such a page
    // too.
    std::uint32_t width = 0, length = 0;
    std::uint16_t compression = COMPRESSION_NONE, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    if (width == 0 || length == 0 || width > largest_side || length > largest_side || samples == 0 || samples > 8
        || bits == 0 || bits > 16)
        return "a page of " + std::to_string(width) + " by " + std::to_string(length) + " dots";
    if (TIFFIsTiled(in))
        return "a tiled page";
    if (!copyable(compression))
        return "a page coded " + std::to_string(compression);
    if (!TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric))
        return "a page without its colour space";

    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
    // The coding has to be set before the fax options and the predictor further down, since
    // libtiff knows those tags only once their codec is chosen.
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    copy_tag<std::uint32_t>(in, out, TIFFTAG_SUBFILETYPE);
    // The raw bytes keep their bit order, so a reader of the new file needs this tag to take the
    // bits the right way round.
    copy_tag<std::uint16_t>(in, out, TIFFTAG_FILLORDER);
    copy_tag<std::uint16_t>(in, out, TIFFTAG_ORIENTATION);
    // Strips are written under their old numbers, so the output must divide the page into the same
    // rows.
    copy_tag<std::uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP);
    copy_tag<float>(in, out, TIFFTAG_XRESOLUTION);
    copy_tag<float>(in, out, TIFFTAG_YRESOLUTION);
    copy_tag<std::uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    copy_tag<std::uint16_t>(in, out, TIFFTAG_THRESHHOLDING);
    copy_pair(in, out, TIFFTAG_PAGENUMBER);
    copy_text(in, out, TIFFTAG_SOFTWARE);
    copy_text(in, out, TIFFTAG_DATETIME);
    copy_text(in, out, TIFFTAG_IMAGEDESCRIPTION);
    if (compression == COMPRESSION_CCITTFAX3) {
        copy_tag<std::uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
        copy_tag<std::uint16_t>(in, out, TIFFTAG_CLEANFAXDATA);
        copy_tag<std::uint32_t>(in, out, TIFFTAG_BADFAXLINES);
        copy_tag<std::uint32_t>(in, out, TIFFTAG_CONSECUTIVEBADFAXLINES);
    } else if (compression == COMPRESSION_CCITTFAX4) {
        copy_tag<std::uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
    } else if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE
        || compression == COMPRESSION_DEFLATE) {
        // The coded data may hold differences between neighbouring samples; without this tag a
        // reader would not undo them.
        copy_tag<std::uint16_t>(in, out, TIFFTAG_PREDICTOR);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        // Each colour array has 2^bits entries, 256 at 8 bits.
        if (bits > 8 || !TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue))
            return "a palette page without its colours";
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
    }

    std::uint64_t* sizes = nullptr;
    if (!TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &sizes) || !sizes)
        return "a page without coded data";
    const tstrip_t strips = TIFFNumberOfStrips(in);
    std::uint64_t total = 0;
    std::vector<std::uint8_t> data;
    for (tstrip_t strip = 0; strip < strips; ++strip) {
        total += sizes[strip];
        // The strip is tested by itself as well because the sum can wrap: a total of 100 plus a
        // strip of 2^64 - 50 gives 50, which would pass alone.
        if (sizes[strip] > largest_page_bytes || total > largest_page_bytes)
            return "a page of too much coded data";
        data.resize(static_cast<std::size_t>(sizes[strip]));
        const tmsize_t got = TIFFReadRawStrip(in, strip, data.data(), static_cast<tmsize_t>(data.size()));
        if (got < 0)
            return "a page whose coded data cannot be read";
        if (TIFFWriteRawStrip(out, strip, data.data(), got) < 0)
            return "a page file that cannot be written";
    }
    // Written explicitly because TIFFClose returns no result, so a failure there would go unseen.
    if (!TIFFWriteDirectory(out))
        return "a page file that cannot be written";
    return {};
}

} // namespace

// Counts in base 26 from the last letter backwards: index 27 gives 'b', carries 1, gives 'b'
// again, then 'a', so "page.abb". From 17,576 on the names would repeat; largest_page_count keeps
// split_pages well below that.
std::string page_file_name(int index)
{
    std::string name = "page.aaa";
    for (int place = 7; place >= 5; --place) {
        name[static_cast<std::size_t>(place)] = static_cast<char>('a' + index % 26);
        index /= 26;
    }
    return name;
}

PageSplit split_pages(const std::string& tiff_path, int folder_fd)
{
    PageSplit split;
    const fax::TiffFile in = fax::open_tiff_quietly(tiff_path.c_str(), "r");
    if (!in) {
        split.error = "not a TIFF file";
        return split;
    }
    for (;;) {
        // Tested before a file is made: exactly 1000 pages pass, and a page 1001 is refused.
        if (split.pages == largest_page_count) {
            split.error = "more than " + std::to_string(largest_page_count) + " pages";
            return split;
        }
        const std::string name = page_file_name(split.pages);
        const int fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            split.error = "the page file " + name + " cannot be made";
            return split;
        }
        fax::TiffFile out = fax::open_tiff_quietly(fd, name.c_str(), "w");
        if (!out) {
            ::close(fd);
            split.error = "the page file " + name + " cannot be made";
            return split;
        }
        const std::string error = copy_page(in.get(), out.get());
        out.reset();
        // Raised before the error is looked at, so the message counts from 1 and the failed page
        // is included in the count.
        ++split.pages;
        if (!error.empty()) {
            split.error = "page " + std::to_string(split.pages) + ": " + error;
            return split;
        }
        // Opening the file already loaded the first page, so the loop copies first and moves on
        // afterwards.
        if (!TIFFReadDirectory(in.get()))
            break;
    }
    return split;
}
