/*
 * Gathers single Group 3 page files into one multi-page TIFF without decoding them. write_class_f
 * opens the output once, and copy_page adds each input's first directory to it in order, setting
 * the tags anew and copying the coded strips byte for byte. The first failure stops the run, puts
 * a reason in error and removes the partial output.
 */
#include "platform/fax/pages/class_f.h"

#include "platform/fax/pages/quiet_tiff.h"

#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace fax {

namespace {

bool copy_page(TIFF* in, TIFF* out, std::uint16_t number, std::uint16_t count, std::string& error)
{
    // The zeros stand for absent tags: a page without a width, length or compression then fails
    // the check below.
    std::uint32_t width = 0, length = 0, rows_per_strip = 0, options = 0;
    std::uint16_t compression = 0, fill_order = FILLORDER_MSB2LSB;
    float y_resolution = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_CCITTFAX3 || width != class_f_width || length == 0) {
        error = "not a Group 3 page 1728 dots wide";
        return false;
    }
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fill_order);
    // An absent options tag leaves 0, which in TIFF means one-dimensional coding.
    TIFFGetField(in, TIFFTAG_GROUP3OPTIONS, &options);
    TIFFGetField(in, TIFFTAG_YRESOLUTION, &y_resolution);

    TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, options);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The strips are copied as they are, so fill order and Group 3 options must be the input's own
    // or the data would be decoded wrongly.
    TIFFSetField(out, TIFFTAG_FILLORDER, fill_order);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows_per_strip ? rows_per_strip : length);
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, 204.0f);
    // The page gets one of the two fax resolutions: 100 becomes 98 and 200 becomes 196. An input
    // without the tag counts as 0 and becomes 98.
    TIFFSetField(out, TIFFTAG_YRESOLUTION, y_resolution < 150 ? 98.0f : 196.0f);
    TIFFSetField(out, TIFFTAG_PAGENUMBER, number, count);
    TIFFSetField(out, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_CLEAN);

    const tstrip_t strips = TIFFNumberOfStrips(in);
    // libtiff hands out a pointer to its own array, valid while the input's directory is current;
    // it must not be freed here.
    std::uint64_t* sizes = nullptr;
    if (!TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &sizes) || !sizes) {
        error = "a page without coded data";
        return false;
    }
    std::vector<std::uint8_t> data;
    for (tstrip_t strip = 0; strip < strips; ++strip) {
        data.resize(static_cast<std::size_t>(sizes[strip]));
        const tmsize_t got = TIFFReadRawStrip(in, strip, data.data(), static_cast<tmsize_t>(data.size()));
        if (got < 0 || TIFFWriteRawStrip(out, strip, data.data(), got) < 0) {
            error = "a page's coded data cannot be copied";
            return false;
        }
    }
    // Closes this page's directory, so the tags set for the next page start a new one.
    if (!TIFFWriteDirectory(out)) {
        error = "the page cannot be written";
        return false;
    }
    return true;
}

} // namespace

bool write_class_f(std::span<const std::string> pages, const std::string& path, std::string& error)
{
    // The page count goes into a 16-bit tag, which sets the upper limit of 65535.
    if (pages.empty() || pages.size() > 0xFFFF) {
        error = "no pages";
        return false;
    }
    bool written = false;
    {
        // The output is opened for writing before the pages are read, so path must not name one of
        // them. The inner block ends the handle's life before the file is removed below.
        TiffFile out = open_tiff_quietly(path.c_str(), "w");
        if (!out) {
            error = "cannot create " + path;
            return false;
        }
        written = true;
        for (std::size_t index = 0; index < pages.size() && written; ++index) {
            TiffFile in = open_tiff_quietly(pages[index].c_str(), "r");
            if (!in) {
                error = "cannot read " + pages[index];
                written = false;
                break;
            }
            written = copy_page(in.get(), out.get(), static_cast<std::uint16_t>(index),
                static_cast<std::uint16_t>(pages.size()), error);
            // Puts the input's path before copy_page's reason, as in "a.tif: a page without coded
            // data".
            if (!written)
                error = pages[index] + ": " + error;
        }
    }
    if (!written)
        std::remove(path.c_str());
    return written;
}

} // namespace fax
