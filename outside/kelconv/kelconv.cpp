/*
 * Turns one page into an image file of the wanted letter. Page files are read and decoded by
 * convert_page_file; COLD pages are first drawn into a scratch file and then take that same path,
 * while text pages are drawn in memory and go straight to write_page. All routes meet in
 * write_page, which burns annotations, scales, encodes and writes, in that order. Each step hands
 * back an error word, 0 for success, and the first failure ends the conversion.
 */
#include "outside/kelconv/kelconv.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/tiff_operations.h"
#include "base/log.h"
#include "outside/kelconv/page_files.h"
#include "outside/kelconv/page_image.h"
#include "outside/kelconv/text_page.h"
#include "platform/sys/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// COLD and ASCII pages are drawn at this resolution.
constexpr int drawn_page_dpi = 200;

// The caller passes its own __LINE__, so the error word points at the check that failed and not at
// this helper.
ErrorWord conversion_failure(int number, const std::string& text, int line)
{
    zun_logerr("kelconv: %s", text.c_str());
    return KelErr(__FILE__, line, text, number);
}

// Burns the page's annotations into a bilevel page through a Group 4 file of its own.
ErrorWord burn_annotations(kelconv::PageImage& page, const image_t& record)
{
    // Declared before the first return, so the scratch file goes on success and on each failure
    // below.
    kelconv::RemovedFile work;
    if (ErrorWord error = KelTemp(work.path, "cnv"))
        return error;
    std::string why;
    const auto bytes = kelconv::encode_page_image(page, 'T', 0, why);
    if (!bytes
        || !sys::write_file_atomically(work.path,
            {reinterpret_cast<const char*>(bytes->data()), bytes->size()},
            sys::ExistingFile::replace))
        return conversion_failure(
            ERR_FILE_OPEN, "the page cannot be prepared for its annotations", __LINE__);
    std::string notes;
    // The annotation call works on a file, which is why the page is written out and read back. It
    // may name a second file in notes; that one is unlinked before the result is tested, so a
    // failed burn doesn't leave it behind.
    const int burned = KelAddAnnotationToTiff(work.path, record, 100, notes);
    if (!notes.empty())
        ::unlink(notes.c_str());
    if (!burned)
        return conversion_failure(
            ERR_FILE_OPEN, "the page's annotations cannot be burned in", __LINE__);
    const auto read = kelconv::read_whole_file(work.path);
    kelconv::PageImage burned_page;
    if (!read || !kelconv::read_page_image(*read, burned_page).empty())
        return conversion_failure(
            ERR_FILE_OPEN, "the page with its annotations cannot be read", __LINE__);
    // The caller's page is replaced only once the burned file has been decoded; an earlier failure
    // leaves it as it was.
    page = std::move(burned_page);
    return 0;
}

// Takes the page by value because burning replaces it. The target and the letter are checked
// before any costly work or file is begun.
ErrorWord write_page(kelconv::PageImage page, char letter, const char* target,
    const std::int32_t* given, const image_t* record)
{
    if (!target || !*target)
        return conversion_failure(ERR_MISSING_ARGUMENT, "no target file", __LINE__);
    if (letter != 'T' && letter != 'J' && letter != 'B')
        return conversion_failure(
            ERR_MISSING_ARGUMENT, std::string("no conversion to '") + letter + "'", __LINE__);
    const ConversionNumbers numbers = conversion_numbers(given);
    // When one of these conditions fails, burning is skipped without an error: a colour page with
    // the flag set is written without its annotations and the answer is still 0.
    if (numbers.burn_annotations != 0 && record && !record->image_docid.view().empty()
        && page.raster.form == imaging::PixelForm::bilevel) {
        // Burning comes before scaling, so the annotations meet the page at its original size and
        // are scaled along with it.
        if (ErrorWord error = burn_annotations(page, *record))
            return error;
    }
    const auto ready = kelconv::scaled(page, numbers.scale(), letter == 'J');
    if (!ready)
        return conversion_failure(
            ERR_NO_MEMORY, "the scaled page is larger than a page may be", __LINE__);
    std::string why;
    const auto bytes = kelconv::encode_page_image(*ready, letter, numbers.jpeg_quality(), why);
    if (!bytes)
        return conversion_failure(ERR_FILE_OPEN, std::string(target) + ": " + why, __LINE__);
    if (!sys::write_file_atomically(target,
            {reinterpret_cast<const char*>(bytes->data()), bytes->size()},
            sys::ExistingFile::replace))
        return conversion_failure(
            ERR_RENAME, std::string(target) + ": " + std::strerror(errno), __LINE__);
    return 0;
}

ErrorWord convert_page_file(const char* source, char letter, const char* target,
    const std::int32_t* numbers, const image_t* record)
{
    if (!source || !*source)
        return conversion_failure(ERR_MISSING_ARGUMENT, "no source file", __LINE__);
    const auto bytes = kelconv::read_whole_file(source);
    if (!bytes)
        return conversion_failure(ERR_FILE_OPEN, std::string(source) + " cannot be read", __LINE__);
    kelconv::PageImage page;
    if (const std::string why = kelconv::read_page_image(*bytes, page); !why.empty())
        return conversion_failure(ERR_FILE_OPEN, std::string(source) + ": " + why, __LINE__);
    return write_page(std::move(page), letter, target, numbers, record);
}

// The drawn page goes through a scratch file whose holder lives until convert_page_file has
// returned, so the file is still there while it is read.
ErrorWord convert_cold_page(const std::string& form_folder, const std::string& form_file,
    const std::string& data, char page_letter, std::int16_t page_number, char letter,
    const char* target, const std::int32_t* numbers, const image_t* record)
{
    kelconv::RemovedFile drawn;
    if (ErrorWord error = KelTemp(drawn.path, "frm"))
        return error;
    ErrorWord status = 0;
    if (KelFormToTiff(form_folder, form_file, data, page_letter, page_number, drawn_page_dpi, 100,
            drawn.path, status)
        != 1)
        return conversion_failure(ERR_FILE_OPEN,
            "the COLD page " + data + " cannot be drawn through the form " + form_file, __LINE__);
    return convert_page_file(drawn.path.c_str(), letter, target, numbers, record);
}

} // namespace

double ConversionNumbers::scale() const
{
    // The divisor is a double, so fractions survive: 9 gives 1.0625, while 8 gives 1 and 24 gives
    // 2. Of the values conversion_numbers lets through, 0 gives the smallest scale, 0.5.
    return (viewing_size + 8) / 16.0;
}

int ConversionNumbers::jpeg_quality() const
{
    // Clarity moves the quality from the base towards 100, which it reaches at 20: base 50 with
    // clarity 10 gives 50 + 50 * 10 / 20 = 75. Clarity 40 would give 150 and is clamped to 100;
    // base 0 with clarity 0 is raised to 1.
    const double quality = base_quality + (100.0 - base_quality) * clarity / 20.0;
    return std::clamp(static_cast<int>(std::lround(quality)), 1, 100);
}

// A non-null pointer must lead to four numbers, as all are read. The neutral values come from the
// defaults of ConversionNumbers, so a change there takes effect here too. Zero is a real value and
// is kept: {-1, 0, -1, 0} becomes 8, 0, 50, 0, which is scale 1 and quality 50.
ConversionNumbers conversion_numbers(const std::int32_t* numbers)
{
    ConversionNumbers result;
    if (!numbers)
        return result;
    const ConversionNumbers neutral;
    result.viewing_size = numbers[0] < 0 ? neutral.viewing_size : numbers[0];
    result.clarity = numbers[1] < 0 ? neutral.clarity : numbers[1];
    result.base_quality = numbers[2] < 0 ? neutral.base_quality : numbers[2];
    result.burn_annotations = numbers[3] < 0 ? neutral.burn_annotations : numbers[3];
    return result;
}

// Runs the same code as TasConvertJPEG; the source's format is found from its bytes, not from
// which of the two is called.
ErrorWord TasConvertTIFF(const char* source, char letter, int, const char* target,
    const std::int32_t* numbers, const image_t* page)
{
    return convert_page_file(source, letter, target, numbers, page);
}

ErrorWord TasConvertJPEG(const char* source, char letter, int, const char* target,
    const std::int32_t* numbers, const image_t* page)
{
    return convert_page_file(source, letter, target, numbers, page);
}

// Has no numbers to pass, so the neutral ones apply: scale 1, quality 75 and no burning, even when
// a page record is given.
ErrorWord TasConvertFile(
    const char* source, char, const char* target, int, char letter, const image_t* page)
{
    return convert_page_file(source, letter, target, nullptr, page);
}

ErrorWord TasConvertForm(const char* form_folder, const char* form_file, const char* data,
    char page_letter, std::int16_t page_number, char letter, const char* target, int,
    const std::int32_t* numbers, const image_t* page, char)
{
    // One of the two may be missing, but not both; a null string is passed on as an empty one.
    if ((!form_file || !*form_file) && (!data || !*data))
        return conversion_failure(ERR_MISSING_ARGUMENT, "neither a form nor page data", __LINE__);
    return convert_cold_page(form_folder ? form_folder : "", form_file ? form_file : "",
        data ? data : "", page_letter, page_number, letter, target, numbers, page);
}

ErrorWord TasExportDocument(const image_t* page, char letter, const char* target,
    const char* data_file, const std::int32_t* numbers)
{
    if (!page)
        return conversion_failure(ERR_MISSING_ARGUMENT, "no page record", __LINE__);
    const char type = page->image_type;
    if (type != 'A' && type != 'C' && type != 'F' && type != 'M')
        return conversion_failure(ERR_MISSING_ARGUMENT,
            std::string("no export of pages of type '") + type + "'", __LINE__);
    std::string data = data_file ? data_file : "";
    kelconv::RemovedFile fetched;
    if (data.empty()) {
        // The request takes a pointer to a record it could write to, so it gets a copy and the
        // caller's const record stays untouched.
        image_t record = *page;
        char temporary = 0;
        if (ErrorWord error
            = api_send(KelGetServerKel(), SvrGetPageFile, {&record, &data, &temporary}))
            return error;
        // Only a fetched file that the server marks temporary is removed, when this function
        // returns; a data file given by the caller is left in place.
        if (temporary)
            fetched.path = data;
    }
    // Type 'A' needs no form, so it is drawn here and skips the form lookup that the other types
    // go through.
    if (type == 'A') {
        const auto text = kelconv::read_whole_file(data);
        if (!text)
            return conversion_failure(ERR_FILE_OPEN, data + " cannot be read", __LINE__);
        auto drawn = kelconv::draw_text_page(
            {reinterpret_cast<const char*>(text->data()), text->size()}, drawn_page_dpi);
        if (!drawn)
            return conversion_failure(ERR_NO_MEMORY, "the text page cannot be drawn", __LINE__);
        return write_page(std::move(*drawn), letter, target, numbers, page);
    }
    // The volume goes into the request through a local string, since the call receives its address
    // and may change it.
    std::string version(page->image_volume.view());
    std::string form_file;
    std::string form_folder;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrLocalizeForm,
            {page->image_formid, 1, &version, &form_file, &form_folder}))
        return error;
    return convert_cold_page(form_folder, form_file, data, type, 0, letter, target, numbers, page);
}
