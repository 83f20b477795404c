/*
 * Recognises one page image into a result file, either zone by zone as a template directs or as a
 * whole. OCR_page gives the engine its dictionaries and picks the way; for a template,
 * OcrLoadFirstZone opens the rules and each further OcrLoadNextZone resumes reading where the last
 * zone was found. That position, the page's size and the cached dictionary files live in two
 * function-local statics, so one page must be finished before the next begins, and two threads
 * must not run pages at once.
 */
#include "spi/ocr/page_recognition.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/static_records.h"
#include "base/log.h"
#include "client/messaging/ocr/template/template_file.h"
#include "client/messaging/ocr/template/template_line.h"
#include "outside/kellist/progress.h"
#include "spi/ocr/barcode_results.h"
#include "spi/ocr/ocr_classes.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/result_entries.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

using ocr_entries::leading_number;
using ocr_entries::result_entry_code;
using ocr_entries::result_terminator;

namespace {

constexpr const char* page_source = "ocrpage";
constexpr std::size_t zone_search_line_limit = 511;
constexpr int setup_rows_by_name = 10001;
constexpr int lexicon_word_file_request = 75;

struct ZoneSearch {
    std::ifstream rules;
    std::int16_t page = 0;
    int mode = 0;
    int barcode_key = -1;
    std::string result_file;
    // Counted across the whole template, whatever page a line belongs to, and passed on when entry
    // codes are formed.
    int folders = 0; // FOL lines read so far
    int width = 0;
    int height = 0;
    double x_resolution = 0;
    double y_resolution = 0;
    // Set to 0 when the last line found was a literal already written to the result file, so the
    // engine has nothing to read.
    int need_recognition = 1;
};

// Outlives the single page: the merged lexicons are reused while the template's path and time stay
// the same, but the word file is fetched again for each page.
struct PageDictionary {
    std::string word_file; // the LEXICON row's, fetched for the last page
    std::string merged_template; // the template of the last merge, and its time
    fs::file_time_type merged_time {};
    std::string merged; // its merged lexicons
    bool told_no_tiff = false;
};

ZoneSearch& search()
{
    static ZoneSearch state;
    return state;
}

PageDictionary& dictionary()
{
    static PageDictionary state;
    return state;
}

void remove_file(std::string& path)
{
    if (path.empty())
        return;
    std::error_code ignored;
    fs::remove(path, ignored);
    path.clear();
}

// Inches times a resolution, truncated toward zero and held to the range of int.
int pixels(std::string_view inches, double resolution)
{
    // 1.5 inches at 200 per inch give 300 pixels, and 0.333 inches give 66. The limits are tested
    // before the cast because converting a double outside the range of int is undefined.
    const double value = std::atof(std::string(inches).c_str()) * resolution;
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

bool taken(const std::vector<std::string>& fields, const ZoneSearch& s, bool literal)
{
    // DD, ER and EB lines are taken on any page, PD and CS only on their own page, and the
    // remaining known codes only in mode 2.
    const std::string& code = fields[1];
    if (code == "DD" || code == "ER" || code == "EB")
        return true;
    if (code == "PD" || code == "CS") {
        // A literal has no position or class fields, so its page number stands in field 3 instead
        // of field 7. A line too short to have the field is not taken.
        const std::size_t page_field = literal ? 3 : 7;
        if (page_field >= fields.size())
            return false;
        return static_cast<std::int16_t>(leading_number(fields[page_field])) == s.page;
    }
    if (code == "DA" || code == "DI" || code == "DS" || code == "FD" || code == "FI")
        return s.mode == 2;
    return false;
}

void close_template(ZoneSearch& s)
{
    s.rules.close();
}

ErrorWord write_literal(const ZoneSearch& s, const std::string& code, const std::string& field)
{
    // Drops the first and last characters, so "PAID" in quotes becomes PAID; a field that is a
    // lone quote gives an empty text.
    const std::string text = field.size() >= 2 ? field.substr(1, field.size() - 2) : std::string();
    // Opened for appending because one page's literals, barcodes and recognised zones share the
    // result file.
    std::ofstream out(s.result_file, std::ios::binary | std::ios::app);
    out << result_entry_code(code, s.folders) << ':' << text << result_terminator << '\n';
    out.close();
    return out ? 0 : KelErr(page_source, __LINE__, s.result_file, ERR_FILE_OPEN);
}

// Reads on from the current line until there is work for the caller. 0 means that a literal was
// written, a zone was given to the engine, or barcode zones were handled up to the end of the
// file; ERR_END means that no line was left to take.
ErrorWord zone_search()
{
    ZoneSearch& s = search();
    s.need_recognition = 1;
    // A closed template is how an earlier call ends the search, so this error also stops the
    // caller's loop.
    if (!s.rules.is_open())
        return KelErr(page_source, __LINE__, {}, ERR_FILE_OPEN);
    const OcrEngine& engine = ocr_engine();
    const bool barcode_only = barcode_only_registered();
    // Removes the zone of the previous call from the engine; without an engine in barcode-only
    // operation this is left out.
    if (!barcode_only)
        engine.SetZone(nullptr);
    bool zone_taken = false;
    std::string line;
    while (next_template_line(s.rules, line, zone_search_line_limit)) {
        if (line.size() < 4 || line[0] == '#' || line[0] == ' ' || line[0] == '\t')
            continue;
        const std::vector<std::string> fields = split_template_line(line, zone_line_field_limit, zone_line_width_limit);
        if (fields.size() < 3)
            continue;
        const std::string& code = fields[1];
        if (code == "FOL") {
            ++s.folders;
            continue;
        }
        const bool literal = fields[2].starts_with('"');
        if (!taken(fields, s, literal))
            continue;
        if (literal) {
            if (s.result_file.empty())
                continue;
            if (ErrorWord error = write_literal(s, code, fields[2]))
                return error;
            s.need_recognition = 0;
            return 0;
        }
        // Missing fields read as empty and so as 0 pixels, which lets a short line pass through
        // the checks below.
        const auto field = [&fields](std::size_t n) { return n < fields.size() ? fields[n] : std::string(); };
        int top = pixels(field(2), s.y_resolution);
        int left = pixels(field(3), s.x_resolution);
        int width = pixels(field(4), s.x_resolution);
        int height = pixels(field(5), s.y_resolution);
        // Four zeros stand for the whole image. The test follows the truncation, so values under
        // one pixel count as zero too.
        if (top == 0 && left == 0 && width == 0 && height == 0) {
            width = s.width;
            height = s.height;
        }
        if (width <= 0 || height <= 0)
            continue;
        const std::string class_code = field(6);
        // Barcode zones need no recognition by the engine: their entries are written here and the
        // reading goes on, so one call can handle several. They are passed with their unclipped
        // position.
        if (class_code == "B") {
            if (s.result_file.empty())
                continue;
            zone_taken = true;
            if (ErrorWord error = OcrProcessBarcodeResults(s.barcode_key, s.result_file, code, s.folders, top, left,
                    width, height)) {
                close_template(s);
                return error;
            }
            continue;
        }
        if (barcode_only)
            continue;
        // Clipped to the image: a zone reaching past an edge keeps only its part on the page.
        if (left < 0) {
            // A left of -50 with a width of 200 becomes 0 and 150. The sum is made in long long
            // because pixels can return the limits of int.
            width = static_cast<int>(std::max(0LL, static_cast<long long>(width) + left));
            left = 0;
        }
        if (top < 0) {
            height = static_cast<int>(std::max(0LL, static_cast<long long>(height) + top));
            top = 0;
        }
        // On an image 1700 pixels wide, left 1600 with width 200 keeps 100. A zone starting beyond
        // the edge gets a width of zero or less and is dropped below.
        if (static_cast<long long>(left) + width > s.width)
            width = s.width - left;
        if (static_cast<long long>(top) + height > s.height)
            height = s.height - top;
        if (width <= 0 || height <= 0)
            continue;
        OcrZone zone {};
        zone.top = top;
        zone.left = left;
        zone.width = width;
        zone.height = height;
        const std::uint32_t number = SpiClass2Number(class_code);
        zone.kind = ocr_zone_kind(number);
        zone.one = 1;
        const std::string prefix = result_entry_code(code, s.folders) + ':';
        // The structure starts zero-filled and the last byte is not copied to, so a cut prefix or
        // terminator still ends in a null.
        std::strncpy(zone.prefix, prefix.c_str(), sizeof zone.prefix - 1);
        std::strncpy(zone.terminator, result_terminator, sizeof zone.terminator - 1);
        zone.class_mode = SpiClass2Mode(class_code);
        zone.class_number = static_cast<std::int32_t>(number);
        // When the engine refuses the zone the answer is still 0, but the closed template makes
        // the next OcrLoadNextZone end the page.
        if (engine.SetZone(&zone) != 0)
            close_template(s);
        return 0;
    }
    // Reports the barcode zones just handled. The template stays open at its end, so the following
    // call reads no line and gives ERR_END.
    if (zone_taken)
        return 0;
    s.folders = 0;
    close_template(s);
    s.x_resolution = s.y_resolution = 0;
    return KelErr(page_source, __LINE__, {}, ERR_END);
}

// The LEXICON row's word file and the template's merged lexicons, for the engine.
void give_dictionary(const std::string& template_path)
{
    const OcrEngine& engine = ocr_engine();
    PageDictionary& d = dictionary();
    // The previous page's word file goes before the new one is asked for; if either request fails,
    // the page simply gets no word file.
    remove_file(d.word_file);
    abva_t row;
    row.abva_class = "LEXICON";
    if (api_send(kelocr_server(), SvrRecRead, {setup_rows_by_name, &row, WireSlot()}) == 0) {
        std::string name = row.abva_key.str(), path, description;
        if (api_send(kelocr_server(), lexicon_word_file_request, {&name, &path, &description}) == 0 && !path.empty()) {
            d.word_file = path;
            engine.SetLexiconDictionary(path.c_str());
        }
    }
    if (template_path.empty())
        return;
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(template_path, error);
    // The pages of a run share one template file, so the lexicons are merged for the first page
    // and reused until the path or the time differs.
    if (template_path != d.merged_template || time != d.merged_time) {
        remove_file(d.merged);
        // Remembered before the merge is tried, so a failing merge is logged once and not repeated
        // for every page of the same template.
        d.merged_template = template_path;
        d.merged_time = time;
        if (ErrorWord failed = OcrMergeLexicons(template_path, d.merged))
            zun_logerr("kelocr: the lexicons of template %s cannot be merged (%s)", template_path.c_str(),
                KelErrStr(failed).c_str());
    }
    // file_size returns a huge value on failure, so the error code must be looked at after the
    // size comparison. An empty merge is not given to the engine.
    if (!d.merged.empty() && fs::file_size(d.merged, error) > 0 && !error)
        engine.SetLexiconDictionary(d.merged.c_str());
}

} // namespace

ErrorWord OCR_page(const std::string& image, const std::string& template_path, const std::string& training_session,
    std::int16_t template_page, int mode, const std::string& result_file, char status, int image_counter,
    int barcode_key)
{
    give_dictionary(template_path);
    if (!template_path.empty())
        return OcrTmplPage(image, template_path, training_session, template_page, mode, result_file, status,
            image_counter, barcode_key);
    return OcrWholePage(image, training_session, result_file, status, image_counter, barcode_key);
}

ErrorWord OcrTmplPage(const std::string& image, const std::string& template_path,
    const std::string& training_session, std::int16_t template_page, int mode, const std::string& result_file, char,
    int, int barcode_key)
{
    const OcrEngine& engine = ocr_engine();
    // Has to come before the zone loop, which looks up the results for its class B zones under the
    // same barcode key.
    ocr_barcode_pass(image, template_path, barcode_key);
    const bool barcode_only = barcode_only_registered();
    if (!barcode_only)
        engine.LoadImage(image.c_str(), training_session.c_str());
    // Any non-zero answer ends the loop, ERR_END after the last zone as well as an error, and the
    // page then counts as done with what its result file holds.
    for (ErrorWord found = OcrLoadFirstZone(template_path, template_page, mode, image, barcode_key, result_file);
         found == 0; found = OcrLoadNextZone()) {
        if (!barcode_only && need_OCR() == 1 && engine.Recognize(result_file.c_str()) != 0)
            break;
    }
    // Needed when a failed Recognize leaves the loop while the template is still open.
    search().rules.close();
    engine.PostRecognize(result_file.c_str());
    engine.UnloadImage();
    return 0;
}

ErrorWord OcrWholePage(const std::string& image, const std::string& training_session, const std::string& result_file,
    char status, int image_counter, int)
{
    if (status) {
        char text[64];
        if (image_counter != 0)
            std::snprintf(text, sizeof text, "Reading image %d for OCR...", image_counter);
        else
            std::snprintf(text, sizeof text, "Reading image for OCR...");
        // The user's cancel is asked for before the image is loaded, so returning here leaves
        // nothing to unload.
        if (ErrorWord cancel = SpiCheckCancel(text, 2))
            return cancel;
    }
    const OcrEngine& engine = ocr_engine();
    engine.LoadImage(image.c_str(), training_session.c_str());
    engine.SetZone(nullptr);
    engine.RecognizeWholePage(result_file.c_str());
    engine.UnloadImage();
    return 0;
}

ErrorWord OcrLoadFirstZone(const std::string& template_path, std::int16_t page, int mode, const std::string& image,
    int barcode_key, const std::string& result_file)
{
    ZoneSearch& s = search();
    // The search is shared between pages, and a stream that is still open would refuse to open the
    // next template.
    s.rules.close();
    s.folders = 0;
    s.page = page;
    s.mode = mode;
    s.barcode_key = barcode_key;
    s.result_file = result_file;
    std::error_code error;
    // Tested first because on some platforms a directory can be opened as a stream.
    if (!fs::is_regular_file(template_path, error))
        return KelErr(page_source, __LINE__, template_path, ERR_FILE_OPEN);
    s.rules.open(template_path, std::ios::binary);
    if (!s.rules.is_open())
        return KelErr(page_source, __LINE__, template_path, ERR_FILE_OPEN);
    // The size and resolution turn the template's inches into pixels and clip the zones, so no
    // zone can be read without them.
    if (KelTiffInfo(image, s.width, s.height, s.x_resolution, s.y_resolution) == 0) {
        // Logged once until page_recognition_reset, since the same failure would come back for
        // every page.
        if (!KelTiffInfoRegistered() && !dictionary().told_no_tiff) {
            zun_logerr("kelocr: no TIFF operations are registered; template zones cannot be read");
            dictionary().told_no_tiff = true;
        }
        s.rules.close();
        return KelErr(page_source, __LINE__, image, no_page_information);
    }
    return zone_search();
}

// Needs a successful OcrLoadFirstZone before it, whose open template, page and image size it goes
// on using.
ErrorWord OcrLoadNextZone()
{
    return zone_search();
}

// Describes the latest zone load only, so ask after each load and before the next.
int need_OCR()
{
    return search().need_recognition;
}

int ocr_template_page_count(const std::string& template_path, int stored_count)
{
    // A stored count of at least 1 is trusted without opening the template; otherwise the pages
    // are counted from the file.
    if (stored_count >= 1)
        return stored_count;
    std::ifstream in(template_path, std::ios::binary);
    return template_page_count(in, stored_count);
}

void page_recognition_reset()
{
    search().rules.close();
    search() = ZoneSearch {};
    PageDictionary& d = dictionary();
    // The files are deleted while their paths are still known; the fresh structure then forgets
    // the cached template as well.
    remove_file(d.word_file);
    remove_file(d.merged);
    d = PageDictionary {};
}
