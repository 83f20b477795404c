// Page count, split and join of the TIFF operations, and the raw directory copy they use.
#include "base/log.h"
#include "client/viewer/raster/tiff_file.h"
#include "client/viewer/raster/tiff_utilities.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// The split keeps its multi-page input open between calls, the join its multi-page output.
struct TiffPagesState {
    TiffFile split_input;
    TiffFile join_output;
};

// There is one instance for the process, built at the first call. The split, the join and both
// closing functions work on it, so at most one split and one join are under way at a time. The two
// handles are independent: changing one leaves the other open.
TiffPagesState& tiff_pages_state()
{
    static TiffPagesState pages;
    return pages;
}

// Compares the text of the path with the name libtiff holds for the open file, not the files
// themselves. "./a.tif" and "a.tif" therefore count as two files, and a caller has to spell the
// path the same way in every call of a run.
bool opened_as(TIFF* tiff, std::string_view path)
{
    const char* name = TIFFFileName(tiff);
    return name && path == name;
}

// TIFFGetField and TIFFSetField take variable arguments, so the compiler can't check what is
// passed for a tag. Each value here selects the argument types that copy_tag uses; a wrong pairing
// in the table would make libtiff write or read the wrong number of bytes.
enum class TagValue { u16, u32, real, text, extra_samples, color_map, page_number, jpeg_tables };

struct CopiedTag {
    ttag_t tag;
    TagValue value;
};

// The tags that describe a page image, in the order they are set on the copy.
constexpr CopiedTag copied_tags[] = {
    {TIFFTAG_SUBFILETYPE, TagValue::u32},
    {TIFFTAG_TILEWIDTH, TagValue::u32},
    {TIFFTAG_TILELENGTH, TagValue::u32},
    {TIFFTAG_IMAGEWIDTH, TagValue::u32},
    {TIFFTAG_IMAGELENGTH, TagValue::u32},
    {TIFFTAG_BITSPERSAMPLE, TagValue::u16},
    {TIFFTAG_COMPRESSION, TagValue::u16},
    {TIFFTAG_PREDICTOR, TagValue::u16},
    {TIFFTAG_PHOTOMETRIC, TagValue::u16},
    {TIFFTAG_THRESHHOLDING, TagValue::u16},
    {TIFFTAG_FILLORDER, TagValue::u16},
    {TIFFTAG_ORIENTATION, TagValue::u16},
    {TIFFTAG_SAMPLESPERPIXEL, TagValue::u16},
    {TIFFTAG_MINSAMPLEVALUE, TagValue::u16},
    {TIFFTAG_MAXSAMPLEVALUE, TagValue::u16},
    {TIFFTAG_XRESOLUTION, TagValue::real},
    {TIFFTAG_YRESOLUTION, TagValue::real},
    {TIFFTAG_GROUP3OPTIONS, TagValue::u32},
    {TIFFTAG_GROUP4OPTIONS, TagValue::u32},
    {TIFFTAG_RESOLUTIONUNIT, TagValue::u16},
    {TIFFTAG_PLANARCONFIG, TagValue::u16},
    {TIFFTAG_ROWSPERSTRIP, TagValue::u32},
    {TIFFTAG_XPOSITION, TagValue::real},
    {TIFFTAG_YPOSITION, TagValue::real},
    {TIFFTAG_IMAGEDEPTH, TagValue::u32},
    {TIFFTAG_TILEDEPTH, TagValue::u32},
    {TIFFTAG_SAMPLEFORMAT, TagValue::u16},
    {TIFFTAG_EXTRASAMPLES, TagValue::extra_samples},
    {TIFFTAG_COLORMAP, TagValue::color_map},
    {TIFFTAG_PAGENUMBER, TagValue::page_number},
    {TIFFTAG_ARTIST, TagValue::text},
    {TIFFTAG_IMAGEDESCRIPTION, TagValue::text},
    {TIFFTAG_MAKE, TagValue::text},
    {TIFFTAG_MODEL, TagValue::text},
    {TIFFTAG_SOFTWARE, TagValue::text},
    {TIFFTAG_DATETIME, TagValue::text},
    {TIFFTAG_HOSTCOMPUTER, TagValue::text},
    {TIFFTAG_PAGENAME, TagValue::text},
    {TIFFTAG_DOCUMENTNAME, TagValue::text},
    // Without its tables a JPEG-compressed page cannot be decoded.
    {TIFFTAG_JPEGTABLES, TagValue::jpeg_tables},
};

// A tag that the input lacks is skipped and stays unset on the output. Arrays and texts come back
// as pointers into the input's own directory, so they are not freed here; libtiff copies them when
// they are set.
void copy_tag(TIFF* in, TIFF* out, const CopiedTag& copied)
{
    const ttag_t tag = copied.tag;
    switch (copied.value) {
    case TagValue::u16: {
        std::uint16_t value = 0;
        if (TIFFGetField(in, tag, &value))
            TIFFSetField(out, tag, value);
        return;
    }
    case TagValue::u32: {
        std::uint32_t value = 0;
        if (TIFFGetField(in, tag, &value))
            TIFFSetField(out, tag, value);
        return;
    }
    case TagValue::real: {
        float value = 0;
        if (TIFFGetField(in, tag, &value))
            TIFFSetField(out, tag, static_cast<double>(value));
        return;
    }
    case TagValue::text: {
        char* value = nullptr;
        if (TIFFGetField(in, tag, &value) && value)
            TIFFSetField(out, tag, value);
        return;
    }
    case TagValue::extra_samples: {
        std::uint16_t count = 0;
        std::uint16_t* kinds = nullptr;
        if (TIFFGetField(in, tag, &count, &kinds))
            TIFFSetField(out, tag, count, kinds);
        return;
    }
    case TagValue::color_map: {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (TIFFGetField(in, tag, &red, &green, &blue))
            TIFFSetField(out, tag, red, green, blue);
        return;
    }
    case TagValue::jpeg_tables: {
        std::uint32_t count = 0;
        void* tables = nullptr;
        if (TIFFGetField(in, tag, &count, &tables) && tables && count > 0)
            TIFFSetField(out, tag, count, tables);
        return;
    }
    case TagValue::page_number: {
        // Both numbers are copied as they stand, so a page that is split off or joined keeps the
        // position and total it had in its source.
        std::uint16_t number = 0;
        std::uint16_t total = 0;
        if (TIFFGetField(in, tag, &number, &total))
            TIFFSetField(out, tag, number, total);
        return;
    }
    }
}

// The compressed strips or tiles of the current directory, read before anything is written,
// so that an unreadable page leaves the output as it was.
struct RawChunks {
    // The chunks lie end to end in index order, without gaps.
    std::vector<std::uint8_t> bytes;
    // Chunk i runs from ends[i - 1], or 0 for the first, up to ends[i]. Chunks of 100, 40 and 60
    // bytes give 100, 140 and 200.
    std::vector<std::size_t> ends;
};

// Works in two passes: the first adds up the sizes that the directory claims and checks them
// against the limits, the second reads into a buffer allocated once. The sizes come from the file,
// so nothing is allocated until they have passed.
bool read_raw_chunks(TIFF* in, RawChunks& chunks)
{
    const bool tiled = TIFFIsTiled(in);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    // No chunk, and not more chunks than bytes, can be larger than the file they come from.
    std::error_code error;
    const char* name = TIFFFileName(in);
    std::uint64_t file_size = name ? std::filesystem::file_size(name, error) : 0;
    // Without a size to compare with, the two file-size checks let everything through and
    // largest_page_bytes remains as the limit.
    if (!name || error)
        file_size = std::numeric_limits<std::uint64_t>::max();
    if (count > file_size)
        return false;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t size = TIFFGetStrileByteCount(in, i);
        if (size > file_size)
            return false;
        total += size;
        if (total > largest_page_bytes)
            return false;
    }
    chunks.bytes.resize(static_cast<std::size_t>(total));
    chunks.ends.reserve(count);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto size = static_cast<tmsize_t>(TIFFGetStrileByteCount(in, i));
        std::uint8_t* into = chunks.bytes.data() + at;
        const tmsize_t read
            = tiled ? TIFFReadRawTile(in, i, into, size) : TIFFReadRawStrip(in, i, into, size);
        if (read < 0)
            return false;
        // Moves on by the bytes actually read, so that ends describes real data. A read is given
        // room for its own claimed size only, which keeps the sum within the buffer.
        at += static_cast<std::size_t>(read);
        chunks.ends.push_back(at);
    }
    return true;
}

// Needs the tags to be set on the output already. The bytes go out as they are, so the copied
// compression, predictor and fill order must describe them, and the copied strip or tile layout
// makes index i mean the same chunk in both files. A short write counts as a failure.
bool write_raw_chunks(TIFF* in, TIFF* out, RawChunks& chunks)
{
    const bool tiled = TIFFIsTiled(in);
    std::size_t begin = 0;
    for (std::uint32_t i = 0; i < chunks.ends.size(); ++i) {
        const std::size_t end = chunks.ends[i];
        std::uint8_t* data = chunks.bytes.data() + begin;
        const auto size = static_cast<tmsize_t>(end - begin);
        const tmsize_t written
            = tiled ? TIFFWriteRawTile(out, i, data, size) : TIFFWriteRawStrip(out, i, data, size);
        if (written != size)
            return false;
        begin = end;
    }
    return true;
}

} // namespace

// The order of the table matters to libtiff. Compression is set before the predictor, the Group 3
// and 4 options and the JPEG tables, because those tags belong to a codec and are known only once
// it is chosen; samples per pixel precedes the extra samples.
void tiff_copy_page_tags(TIFF* input, TIFF* output)
{
    for (const CopiedTag& copied : copied_tags)
        copy_tag(input, output, copied);
}

// Leaves the new directory unwritten: the caller finishes it, with TIFFFlush in the split and
// TIFFWriteDirectory in the join. Failures up to the end of the read leave the output untouched,
// while a failed chunk write leaves it with tags and perhaps some data.
int tiff_copy_directory(TIFF* input, TIFF* output)
{
    if (!input || !output)
        return 0;
    try {
        RawChunks chunks;
        if (!read_raw_chunks(input, chunks))
            return 0;
        tiff_copy_page_tags(input, output);
        return write_raw_chunks(input, output, chunks) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        // A page within the size limit can still be more than the machine can allocate; that is
        // reported like any other page that can't be copied.
        return 0;
    }
}

int TiffPageCount(std::string_view path)
{
    const TiffFile tiff = open_tiff(path, "r");
    if (!tiff) {
        const std::string name(path);
        zun_logerr("TiffPageCount failed to open '%s'", name.c_str());
        return 0;
    }
    // Just after opening, the current directory is the first, so this asks whether another follows
    // it. A file of five pages gives 2, the same as a file of two.
    return TIFFLastDirectory(tiff.get()) ? 1 : 2;
}

// The place in the source is the current directory of split_input, which each successful call
// moves on by one. A file of three pages gives 0, 0 and -1.
int TiffExtractPage(std::string_view multi_page_path, std::string_view new_page_path)
{
    auto& pages = tiff_pages_state();
    if (pages.split_input && !opened_as(pages.split_input.get(), multi_page_path))
        pages.split_input.reset();
    if (!pages.split_input) {
        pages.split_input = open_tiff(multi_page_path, "rb");
        if (!pages.split_input) {
            const std::string name(multi_page_path);
            zun_logerr("TiffExtractPage failed to open '%s'", name.c_str());
            return 1;
        }
    }
    const std::string page_name(new_page_path);
    // Raw data of samples wider than a byte is in the source's byte order: such a page keeps
    // it, every other page is written big-endian.
    std::uint16_t bits = 1;
    // The defaulted form gives 1 bit when the tag is absent, as TIFF prescribes.
    TIFFGetFieldDefaulted(pages.split_input.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    // A 16-bit page from a little-endian file is written with "wl"; an 8-bit page from that file,
    // or a 16-bit page from a big-endian one, with "wb".
    const bool keep_little = bits > 8 && !TIFFIsBigEndian(pages.split_input.get());
    TiffFile page = open_tiff(new_page_path, keep_little ? "wl" : "wb");
    if (!page) {
        zun_logerr("TiffExtractPage failed to open new page '%s'", page_name.c_str());
        return 2;
    }
    // The page's directory is written before the input moves on, so that a page that cannot
    // be completed is reported and can be tried again.
    if (!tiff_copy_directory(pages.split_input.get(), page.get()) || !TIFFFlush(page.get())) {
        zun_logerr("TiffExtractPage failed to copy to new page '%s'", page_name.c_str());
        return 3;
    }
    int result = 0;
    if (!TIFFReadDirectory(pages.split_input.get())) {
        // With the source closed, a further call for the same path opens it again and starts from
        // its first page.
        pages.split_input.reset();
        result = -1;
    }
    return result;
}

void TiffCloseSplitSource()
{
    tiff_pages_state().split_input.reset();
}

int TiffIsMultiPage(std::string_view path)
{
    const TiffFile tiff = open_tiff(path, "r", TiffErrors::silent);
    if (!tiff) {
        show_message_box("Failed to open the tif from " + std::string(path), "TiffIsMultiPage");
        return 0;
    }
    return TIFFLastDirectory(tiff.get()) ? 1 : 2;
}

int TiffAppendPage(std::string_view multi_page_path, std::optional<std::string_view> page_path)
{
    auto& pages = tiff_pages_state();
    if (!page_path) {
        pages.join_output.reset();
        return 0;
    }
    // A new name ends the file in progress. Since opening with "wb" empties an existing file, all
    // pages of one output have to be appended before another is begun.
    if (pages.join_output && !opened_as(pages.join_output.get(), multi_page_path))
        pages.join_output.reset();
    if (!pages.join_output) {
        pages.join_output = open_tiff(multi_page_path, "wb");
        if (!pages.join_output) {
            const std::string name(multi_page_path);
            zun_logerr("TiffAppendPage failed to open '%s'", name.c_str());
            return 1;
        }
    }
    const std::string page_name(*page_path);
    const TiffFile page = open_tiff(*page_path, "rb");
    if (!page) {
        zun_logerr("TiffAppendPage failed to open page '%s'", page_name.c_str());
        return 2;
    }
    TIFFSetDirectory(page.get(), 0);
    // TIFFWriteDirectory ends the page and gives the output an empty directory, so the next call's
    // tags start afresh. It runs only after a complete copy.
    if (!tiff_copy_directory(page.get(), pages.join_output.get())
        || !TIFFWriteDirectory(pages.join_output.get())) {
        zun_logerr("TiffAppendPage failed to copy new page'%s'", page_name.c_str());
        return 3;
    }
    return 0;
}

void tiff_utilities_reset()
{
    // Assigning an empty state releases both old handles, which closes whatever files were open.
    tiff_pages_state() = TiffPagesState {};
}
