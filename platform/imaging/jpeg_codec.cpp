// JPEG pages through libjpeg. libjpeg reports a fatal error by a long jump out of its own
// code; the functions that set the jump point hold only plain C data in their frames, and
// all memory they need is made beforehand or through noexcept helpers, so the jump never
// passes a C++ object.
#include "base/log.h"
#include "platform/imaging/codecs.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace imaging {

namespace {

struct ErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to this part, and fail() casts it
    // to the whole ErrorManager.
    jpeg_error_mgr library {};
    std::jmp_buf jump {};
    char text[JMSG_LENGTH_MAX] = "";
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, because
// the landing code destroys the libjpeg object that the message is built from.
void fail(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->text);
    std::longjmp(errors->jump, 1);
}

// Negative levels are warnings. The counter moves only for them, as the test stops early at other
// levels: the first warning finds 0 and is logged, the second finds 1 and is dropped.
void log_message(j_common_ptr info, int level)
{
    // The first warning of a page goes to the log; trace levels are dropped.
    if (level >= 0 || info->err->num_warnings++ > 0)
        return;
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    zun_logerr("imaging kit warning: JPEG: %s", text);
}

void use_error_manager(ErrorManager& errors)
{
    // Fills in every handler and clears the warning count, so it has to come before the
    // replacements below.
    jpeg_std_error(&errors.library);
    errors.library.error_exit = fail;
    errors.library.emit_message = log_message;
    // The library's default would print to standard error.
    errors.library.output_message = [](j_common_ptr) {};
}

// Lives on the heap, outside the frame that calls setjmp, so the text, status and buffers written
// before a jump can still be read after it.
struct DecodeJob {
    ErrorManager errors;
    jpeg_decompress_struct info {};
    const std::uint8_t* data = nullptr;
    unsigned long size = 0;
    DecodedPage* page = nullptr;
    std::vector<std::uint8_t> row; // one decoded colour row
    KitStatus status = kit_ok;
};

// Makes the page's raster once the header is known; false (with the job's status) when the
// page cannot be held.
bool prepare_decode(DecodeJob& job) noexcept
{
    const auto width = job.info.output_width;
    const auto height = job.info.output_height;
    const bool grey = job.info.out_color_components == 1;
    const PixelForm form = grey ? PixelForm::grey : PixelForm::colour;
    // Checked before the sizes are narrowed to int and before anything is allocated.
    if (!raster_bytes(form, width, height)) {
        job.status = kit_status(KitError::too_large);
        std::snprintf(job.errors.text, sizeof job.errors.text, "the page has no size or is larger than the kit holds");
        return false;
    }
    // The function is noexcept, so an escaping exception would end the program; every one becomes
    // no_memory here.
    try {
        auto raster = make_raster(form, static_cast<int>(width), static_cast<int>(height));
        if (!raster) {
            job.status = kit_status(KitError::no_memory);
            return false;
        }
        job.page->raster = std::move(*raster);
        // Grey rows are decoded straight into the raster and need no buffer in between.
        if (!grey)
            job.row.resize(static_cast<std::size_t>(width) * 3);
    } catch (...) {
        job.status = kit_status(KitError::no_memory);
        return false;
    }
    return true;
}

// Packs three bytes into one word with red on top: 0x12, 0x34, 0x56 become 0x123456. Rows lie one
// after another, width words each, so row y starts at width * y.
void store_colour_row(DecodeJob& job, int y) noexcept
{
    std::uint32_t* out = job.page->raster.colour.data()
        + static_cast<std::size_t>(job.page->raster.width) * static_cast<std::size_t>(y);
    const std::uint8_t* in = job.row.data();
    for (int x = 0; x < job.page->raster.width; ++x, in += 3)
        out[x] = static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
}

// Plain data only between setjmp and the end of the function.
bool run_decode(DecodeJob& job)
{
    use_error_manager(job.errors);
    job.info.err = &job.errors.library;
    // Returns 0 when the jump point is set and 1 when fail() jumps here. It comes before the
    // create call because that call can fail too; info starts zeroed, and libjpeg's destroy skips
    // an object that has no memory manager yet.
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_decompress(&job.info);
        job.status = kit_status(KitError::corrupt);
        return false;
    }
    jpeg_create_decompress(&job.info);
    jpeg_mem_src(&job.info, job.data, job.size);
    jpeg_read_header(&job.info, TRUE);
    // The output colour space must be chosen after the header is read and before decompression
    // starts. Three components come out as RGB whatever the file stores; other counts, such as
    // four-component CMYK, are refused.
    if (job.info.num_components == 1) {
        job.info.out_color_space = JCS_GRAYSCALE;
    } else if (job.info.num_components == 3) {
        job.info.out_color_space = JCS_RGB;
    } else {
        std::snprintf(job.errors.text, sizeof job.errors.text, "JPEG of %d components", job.info.num_components);
        jpeg_destroy_decompress(&job.info);
        job.status = kit_status(KitError::unsupported);
        return false;
    }
    jpeg_start_decompress(&job.info);
    // This failure returns normally without a jump, so the decompressor has to be destroyed here.
    if (!prepare_decode(job)) {
        jpeg_destroy_decompress(&job.info);
        return false;
    }
    const bool grey = job.info.out_color_components == 1;
    while (job.info.output_scanline < job.info.output_height) {
        // Taken before the read, which moves output_scanline on.
        const int y = static_cast<int>(job.info.output_scanline);
        JSAMPROW target = grey ? job.page->raster.row(y) : job.row.data();
        // Leaving early does not pass as success: jpeg_finish_decompress raises an error when rows
        // are still due, and that lands at the jump point as corrupt.
        if (jpeg_read_scanlines(&job.info, &target, 1) != 1)
            break;
        if (!grey)
            store_colour_row(job, y);
    }
    // Set first, so that a page without a usable density carries 0/0 and not values left from an
    // earlier page.
    job.page->tags[tag_x_resolution] = 0;
    job.page->tags[tag_y_resolution] = 0;
    if (job.info.saw_JFIF_marker && job.info.density_unit == 1) {
        job.page->tags[tag_x_resolution] = resolution_word(job.info.X_density, 1);
        job.page->tags[tag_y_resolution] = resolution_word(job.info.Y_density, 1);
    } else if (job.info.saw_JFIF_marker && job.info.density_unit == 2) {
        // Dots per centimetre, as whole dots per inch.
        job.page->tags[tag_x_resolution] = resolution_word(
            static_cast<std::uint16_t>(std::lround(std::min(job.info.X_density * 2.54, 65535.0))), 1);
        // For example, 118 dots per centimetre give 299.72, stored as 300 over 1. The cap at 65535
        // comes before the narrowing, since 2.54 times a large density would not fit 16 bits.
        job.page->tags[tag_y_resolution] = resolution_word(
            static_cast<std::uint16_t>(std::lround(std::min(job.info.Y_density * 2.54, 65535.0))), 1);
    }
    job.page->tags[tag_samples_per_pixel] = static_cast<std::uint32_t>(job.info.out_color_components);
    jpeg_finish_decompress(&job.info);
    jpeg_destroy_decompress(&job.info);
    return true;
}

struct EncodeJob {
    ErrorManager errors;
    jpeg_compress_struct info {};
    const Raster* raster = nullptr;
    // Unit 0 with densities of 1 and 1 tells a JFIF reader only that the pixels are square, not
    // how large they are.
    std::uint16_t density_unit = 0;
    std::uint16_t x_density = 1;
    std::uint16_t y_density = 1;
    int quality = 90;
    std::vector<std::uint8_t> row;
    // Null at the start, so jpeg_mem_dest allocates the buffer itself; encode_jpeg has to release
    // it with free.
    unsigned char* output = nullptr;
    unsigned long output_size = 0;
};

// Bilevel pixels are widened to grey samples, black as 0 and white as 255, so both forms share the
// one-component path. The row buffer has room for three bytes a pixel, which covers every form.
void fill_row(EncodeJob& job, int y) noexcept
{
    const Raster& raster = *job.raster;
    std::uint8_t* out = job.row.data();
    for (int x = 0; x < raster.width; ++x) {
        if (raster.form == PixelForm::grey) {
            out[x] = raster.row(y)[x];
        } else if (raster.form == PixelForm::bilevel) {
            out[x] = raster.black(x, y) ? 0 : 255;
        } else {
            const std::uint32_t c = raster.rgb(x, y);
            out[3 * x] = static_cast<std::uint8_t>(c >> 16);
            out[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(c);
        }
    }
}

bool run_encode(EncodeJob& job)
{
    use_error_manager(job.errors);
    job.info.err = &job.errors.library;
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_compress(&job.info);
        return false;
    }
    jpeg_create_compress(&job.info);
    jpeg_mem_dest(&job.info, &job.output, &job.output_size);
    const Raster& raster = *job.raster;
    const bool grey = raster.form == PixelForm::grey || raster.form == PixelForm::bilevel;
    job.info.image_width = static_cast<JDIMENSION>(raster.width);
    job.info.image_height = static_cast<JDIMENSION>(raster.height);
    job.info.input_components = grey ? 1 : 3;
    job.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space already set, and resets the quality and density fields, so those must
    // be assigned after it.
    jpeg_set_defaults(&job.info);
    // TRUE keeps the quantisation values within the 8-bit range of baseline JPEG.
    jpeg_set_quality(&job.info, job.quality, TRUE);
    job.info.write_JFIF_header = TRUE;
    job.info.density_unit = static_cast<UINT8>(job.density_unit);
    job.info.X_density = job.x_density;
    job.info.Y_density = job.y_density;
    jpeg_start_compress(&job.info, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (job.info.next_scanline < job.info.image_height) {
        fill_row(job, static_cast<int>(job.info.next_scanline));
        JSAMPROW source = job.row.data();
        jpeg_write_scanlines(&job.info, &source, 1);
    }
    jpeg_finish_compress(&job.info);
    jpeg_destroy_compress(&job.info);
    return true;
}

} // namespace

bool looks_like_jpeg(std::span<const std::uint8_t> bytes)
{
    // Matches the start-of-image marker and the first byte of the marker after it. The length is
    // tested first, so short input is never indexed.
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// On failure the page may already have a new raster or changed tags, so callers should go by the
// status. The message is empty when memory ran out, as no text is written then.
KitStatus decode_jpeg(std::span<const std::uint8_t> bytes, DecodedPage& page, std::string& message)
{
    auto job = std::make_unique<DecodeJob>();
    job->data = bytes.data();
    job->size = static_cast<unsigned long>(bytes.size());
    job->page = &page;
    if (!run_decode(*job)) {
        message = job->errors.text;
        zun_logerr("imaging kit: JPEG: %s", job->errors.text);
        return job->status < 0 ? job->status : kit_status(KitError::corrupt);
    }
    const Raster& raster = page.raster;
    page.tags[tag_width] = static_cast<std::uint32_t>(raster.width);
    page.tags[tag_length] = static_cast<std::uint32_t>(raster.height);
    page.tags[tag_bits_per_sample] = 8;
    page.tags[tag_compression] = compression_jpeg;
    // TIFF's numbers: 1 is grey with black as zero, 2 is RGB.
    page.tags[tag_photometric] = raster.form == PixelForm::grey ? 1 : 2;
    return kit_ok;
}

KitStatus encode_jpeg(
    const Raster& raster, const TagMap& tags, std::vector<std::uint8_t>& bytes, std::string& message)
{
    // Refused before libjpeg sees the page, so the message is left untouched.
    if (raster.empty() || raster.width > JPEG_MAX_DIMENSION || raster.height > JPEG_MAX_DIMENSION)
        return kit_status(KitError::too_large);
    auto job = std::make_unique<EncodeJob>();
    job->raster = &raster;
    const auto x = tags.find(tag_x_resolution);
    const auto y = tags.find(tag_y_resolution);
    // Both resolutions must be present with a nonzero denominator, as each is divided by it. A
    // 601/2 word gives 300.5, written as 301 dots per inch; if either fails the test, neither is
    // written.
    if (x != tags.end() && y != tags.end() && resolution_denominator(x->second) != 0
        && resolution_denominator(y->second) != 0) {
        job->density_unit = 1;
        job->x_density = static_cast<std::uint16_t>(
            std::lround(static_cast<double>(resolution_numerator(x->second)) / resolution_denominator(x->second)));
        job->y_density = static_cast<std::uint16_t>(
            std::lround(static_cast<double>(resolution_numerator(y->second)) / resolution_denominator(y->second)));
    }
    // Out-of-range values are pulled in, not refused: 0 becomes 1 and 250 becomes 100. Without the
    // tag the job's 90 stands.
    if (const auto quality = tags.find(tag_jpeg_quality); quality != tags.end())
        job->quality = static_cast<int>(std::clamp<std::uint32_t>(quality->second, 1, 100));
    try {
        // Allocated before run_encode, where a thrown exception and the jump must not meet.
        job->row.resize(static_cast<std::size_t>(raster.width) * 3);
    } catch (const std::bad_alloc&) {
        return kit_status(KitError::no_memory);
    }
    const bool done = run_encode(*job);
    if (done) {
        try {
            // Copies the data, so libjpeg's buffer can be released on either way out.
            bytes.assign(job->output, job->output + job->output_size);
        } catch (const std::bad_alloc&) {
            std::free(job->output);
            return kit_status(KitError::no_memory);
        }
    }
    std::free(job->output);
    if (!done) {
        message = job->errors.text;
        zun_logerr("imaging kit: JPEG: %s", job->errors.text);
        return kit_status(KitError::write_failed);
    }
    return kit_ok;
}

} // namespace imaging
