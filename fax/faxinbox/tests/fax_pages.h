// Group 3 fax pages for the tests: a multi-page Class F file drawn with libtiff's own coder
// (a black bar whose place tells the pages apart), and what a page's dots are.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

// Makes small fax TIFFs and reads them back as decoded dots, so that tests can compare pages
// whatever way their compressed bytes were laid out. write_fax_file gives each page its own TIFF
// directory, and read_fax_pages walks those directories in the same order. A file that cannot be
// opened gives false from the writer and an empty vector from the reader.
inline bool write_fax_file(const std::string& path, int pages, std::uint32_t length = 200)
{
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (!out)
        return false;
    std::vector<std::uint8_t> row(1728 / 8);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 1728u);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, 4u);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, length);
        TIFFSetField(out, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(out, TIFFTAG_YRESOLUTION, 196.0f);
        TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(pages));
        for (std::uint32_t y = 0; y < length; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // The bar fills rows 10 * (page + 1) to that plus 9: page 0 has it in rows 10 to 19,
            // page 2 in rows 30 to 39. At the default length of 200, page 18 is the last that gets
            // a bar.
            if (y / 10 == static_cast<std::uint32_t>(page) + 1)
                std::fill(row.begin() + 20, row.begin() + 60, 0xFF);
            TIFFWriteScanline(out, row.data(), y, 0);
        }
        // Ends this page's directory; the next one starts empty, which is why the fields are set
        // again inside the loop.
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
    return true;
}

struct FaxPage {
    std::uint32_t width = 0, length = 0;
    std::uint16_t compression = 0;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Every page of a TIFF file, decoded.
inline std::vector<FaxPage> read_fax_pages(const std::string& path)
{
    std::vector<FaxPage> pages;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in)
        return pages;
    do {
        FaxPage page;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &page.length);
        TIFFGetField(in, TIFFTAG_COMPRESSION, &page.compression);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(in)));
        // A row that fails to decode ends the page, so rows can hold fewer entries than length.
        for (std::uint32_t y = 0; y < page.length && TIFFReadScanline(in, row.data(), y, 0) >= 0; ++y)
            page.rows.push_back(row);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    return pages;
}
