/*
 * Carries barcode values from a template page's barcode reading to the OCR result files. The pass
 * gathers the barcode zones of a template, has the engine read the area around them and hands a
 * one-line results file to registration. Locally, registration takes a private copy and indexes
 * its lines by page key; otherwise the file goes to the server by request. A later zone lookup
 * finds the page's line in that index and appends one matching value to the result file. Both
 * sides share a single process-wide registration, so a lookup finds nothing until a file has been
 * registered.
 */
#include "spi/ocr/barcode_results.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "base/log.h"
#include "client/messaging/ocr/template/template_line.h"
#include "outside/kellist/progress.h"
#include "platform/ocr/text/barcode_answer.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/result_entries.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using ocr_entries::leading_number;
using ocr_entries::result_entry_code;
using ocr_entries::result_terminator;

namespace {

constexpr const char* barcode_source = "ocrbar";
constexpr int register_barcode_results_request = 152;
constexpr std::size_t pass_line_limit = 127;
constexpr std::size_t pass_code_limit = 15;
constexpr std::size_t pass_class_limit = 14;
constexpr double least_barcode_area = 0.1; // inches
// Size of the buffer the engine fills; the last byte is kept for the terminator, so an answer
// holds at most 1023 characters.
constexpr int answer_size = 1024;

// Lets a unique_ptr own the stream; the deleter is not run for a null pointer, so a failed fopen
// never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A line the page scan of a key can reach: its key and its text.
struct IndexedLine {
    long long key = 0;
    std::string text;
};

// The stream staying open is what marks a file as registered for the zone lookup, so stream, path
// and index must be set and dropped together.
struct BarcodeRegistration {
    std::string kept_copy;
    std::ifstream kept;
    bool barcode_only = false;
    // The lines whose key is greater than every key before them, in file order (so in key
    // order). Scanning from the top for a key stops at the first line whose key is at least
    // that key, and that line is always one of these.
    std::vector<IndexedLine> index;
};

// Built on first use and shared by every function here without a lock.
BarcodeRegistration& registration()
{
    static BarcodeRegistration state;
    return state;
}

// Leaves the barcode-only flag alone, because registration sets that flag before calling this. The
// stream is closed first, since some platforms refuse to delete an open file.
void drop_kept_copy()
{
    BarcodeRegistration& s = registration();
    s.kept.close();
    s.index.clear();
    if (!s.kept_copy.empty()) {
        std::error_code ignored;
        std::filesystem::remove(s.kept_copy, ignored);
    }
    s.kept_copy.clear();
}

// Keeps only lines with a rising key. Keys 3, 1, 5, 5 leave 3 and the first 5: a scan for 1 would
// already stop at 3, and the second 5 lies behind the first. The result is sorted, which the
// binary search in the lookup depends on.
void index_kept_copy()
{
    BarcodeRegistration& s = registration();
    std::string line;
    bool any = false;
    long long highest = 0;
    while (std::getline(s.kept, line)) {
        // Lines that don't start with a digit, negative keys among them, are never indexed.
        if (line.empty() || line[0] < '0' || line[0] > '9')
            continue;
        const long long key = leading_number(line);
        if (any && key <= highest)
            continue;
        // The copy is opened in binary mode, so a carriage return would otherwise stay in the last
        // field.
        if (line.back() == '\r')
            line.pop_back();
        s.index.push_back({key, std::move(line)});
        highest = key;
        any = true;
    }
    // Reading to the end sets the end and fail bits; clearing them leaves the stream open and
    // usable.
    s.kept.clear();
}

// Empty fields are kept, so positions stay fixed: "7,A,,3" gives four fields. The views point into
// the line, which must outlive them unchanged.
std::vector<std::string_view> comma_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = line.find(',', at);
        fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos)
            return fields;
        at = comma + 1;
    }
}

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A missing field, like text that is no number, counts as 0.
double inches_of(const std::vector<std::string>& fields, std::size_t n)
{
    return n < fields.size() ? std::atof(fields[n].c_str()) : 0.0;
}

} // namespace

ErrorWord SpiRegisterBarcodeResults(const char* path, char barcode_only)
{
    if (!SpiIsLocalOCR()) {
        std::string file = path ? path : "";
        if (!path)
            return api_send(kelocr_server(), register_barcode_results_request, {WireSlot(), barcode_only});
        return api_send(kelocr_server(), register_barcode_results_request, {&file, barcode_only});
    }
    return register_barcode_file(path, barcode_only);
}

// The flag is stored and the earlier copy removed before anything can fail, so after an error no
// file is registered but the new flag holds. The path must not be the kept copy itself, which is
// deleted before the copying starts.
ErrorWord register_barcode_file(const char* path, char barcode_only)
{
    BarcodeRegistration& s = registration();
    s.barcode_only = barcode_only != 0;
    drop_kept_copy();
    if (!path || !*path)
        return 0;
    std::string copy;
    if (ErrorWord error = KelTemp(copy, "bar"))
        return error;
    if (ErrorWord error = KelFileCopy(path, copy)) {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
        return KelErrSet(barcode_source, __LINE__, path, error);
    }
    s.kept.open(copy, std::ios::binary);
    // Set before the open is checked, so that the cleanup below knows which file to delete.
    s.kept_copy = copy;
    if (!s.kept.is_open()) {
        drop_kept_copy();
        return KelErr(barcode_source, __LINE__, copy, ERR_FILE_OPEN);
    }
    index_kept_copy();
    return 0;
}

bool barcode_only_registered()
{
    return registration().barcode_only;
}

const std::string& registered_barcode_file()
{
    return registration().kept_copy;
}

ErrorWord OcrProcessBarcodeResults(int page_key, const std::string& result_file, std::string_view zone_code,
    int folder, long long top, long long left, long long width, long long height)
{
    BarcodeRegistration& s = registration();
    if (!s.kept.is_open() || page_key < 0 || result_file.empty())
        return 0;
    if (ErrorWord cancel = SpiCheckCancel("Processing barcode results...", 2))
        return cancel;
    // Append mode creates a missing result file, even when no value is found for the zone.
    const std::unique_ptr<std::FILE, FileCloser> out(std::fopen(result_file.c_str(), "ab"));
    if (!out)
        return KelErr(barcode_source, __LINE__, result_file, ERR_FILE_OPEN);
    // Finds the first key not below the page key; only an exact match counts. With keys 3 and 5,
    // page 4 lands on 5 and yields nothing.
    const auto reached = std::lower_bound(s.index.begin(), s.index.end(), static_cast<long long>(page_key),
        [](const IndexedLine& line, long long key) { return line.key < key; });
    if (reached == s.index.end() || reached->key != page_key)
        return 0;
    const std::vector<std::string_view> fields = comma_fields(reached->text);
    // Clamping to the int range keeps the sums of two coordinates below from overflowing.
    const auto coordinate = [&fields](std::size_t n) {
        return std::clamp(leading_number(fields[n]), static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX));
    };
    // Each barcode takes six fields, the value first and its corners next. In
    // "2,ABC,100,200,300,240,name" the first group starts at field 1 and its centre is (200, 220);
    // the next would start at 7, past the end. A last group without all four coordinates is
    // ignored.
    for (std::size_t group = 1; group + 4 < fields.size(); group += 6) {
        const long long x = (coordinate(group + 1) + coordinate(group + 3)) / 2;
        const long long y = (coordinate(group + 2) + coordinate(group + 4)) / 2;
        // The borders are excluded: a centre at x 200 is outside a zone whose left edge is 200.
        if (!(left < x && x < left + width && top < y && y < top + height))
            continue;
        const std::string value = unescape_barcode_value(fields[group]);
        // Such a value would end its entry early or break it over lines, so the search goes on to
        // the next barcode in the zone.
        if (value.find(result_terminator) != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            zun_logerr("kelocr: the barcode value of page %d cannot stand in a result file; passed over", page_key);
            continue;
        }
        const std::string entry = result_entry_code(zone_code, folder) + ':' + value + result_terminator + '\n';
        // The flush brings a buffered write error to light here, as the closer discards the result
        // of fclose.
        if (std::fwrite(entry.data(), 1, entry.size(), out.get()) != entry.size() || std::fflush(out.get()) != 0)
            return KelErr(barcode_source, __LINE__, result_file, ERR_FILE_OPEN);
        return 0;
    }
    return 0;
}

ErrorWord ocr_barcode_pass(const std::string& image, const std::string& template_path, int page_key)
{
    if (template_path.empty())
        return 0;
    const OcrEngine& engine = ocr_engine();
    if (engine.LoadBarcodeModule() != 0)
        return KelErr(barcode_source, __LINE__, {}, barcode_reading_failed);
    std::ifstream rules(template_path, std::ios::binary);
    if (!rules.is_open())
        return KelErr(barcode_source, __LINE__, template_path, ERR_FILE_OPEN);
    int considered = 0;
    int without_recognition = 0;
    bool area_set = false;
    double least_top = 0, least_left = 0, right = 0, bottom = 0;
    std::string line;
    while (next_template_line(rules, line, pass_line_limit)) {
        const std::vector<std::string> fields = split_template_line(line, zone_line_field_limit, zone_line_width_limit);
        const std::string code = fields.size() > 1 ? fields[1].substr(0, pass_code_limit) : std::string();
        // Lines with other codes aren't counted, so they have no influence on the barcode-only
        // flag.
        if (!one_of(code, {"CS", "DS", "DI", "DD", "DA", "PD", "FI", "FD", "ER", "EB"}))
            continue;
        ++considered;
        // A quoted third field marks a literal: it needs no recognition and has no position to add
        // to the area.
        if (fields.size() > 2 && fields[2].starts_with('"')) {
            ++without_recognition;
            continue;
        }
        const std::string class_code = fields.size() > 6 ? fields[6].substr(0, pass_class_limit) : std::string();
        if (class_code != "B")
            continue;
        const double top = inches_of(fields, 2), left = inches_of(fields, 3);
        const double width = inches_of(fields, 4), height = inches_of(fields, 5);
        // The first zone sets the bounds, since starting from zeros would pull the area to the
        // page corner. Zones at left 3, top 2, size 1 by 1 and left 1, top 5, size 2 by 0.5 give 1
        // to 4 across and 2 to 5.5 down.
        if (!area_set) {
            least_top = top;
            least_left = left;
            right = left + width;
            bottom = top + height;
            area_set = true;
        } else {
            least_top = std::min(least_top, top);
            least_left = std::min(least_left, left);
            right = std::max(right, left + width);
            bottom = std::max(bottom, top + height);
        }
        engine.AddBarcodeZone(left, top, width, height);
        ++without_recognition;
    }
    rules.close();
    // Three barcode zones and two literals out of five set the flag; one ordinary zone clears it.
    // With no counted zone, 0 equals 0 and it is set too.
    const char barcode_only = without_recognition == considered ? 1 : 0;
    // Without barcode zones all four bounds are still 0 and end here; the null path drops the
    // earlier file but passes on the flag.
    if (right - least_left < least_barcode_area || bottom - least_top < least_barcode_area)
        return SpiRegisterBarcodeResults(nullptr, barcode_only);
    std::string results;
    if (ErrorWord error = KelTemp(results, "bar"))
        return KelErrSet(barcode_source, __LINE__, results, error);
    std::ofstream out(results, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return KelErr(barcode_source, __LINE__, results, ERR_FILE_OPEN);
    std::vector<char> answer(answer_size, '\0');
    if (engine.RecognizeBarCode(image.c_str(), least_left, least_top, right - least_left, bottom - least_top,
            answer.data(), answer_size)
        != 0) {
        out.close();
        std::error_code ignored;
        std::filesystem::remove(results, ignored);
        engine.FreeBarcodeModule();
        return KelErr(barcode_source, __LINE__, {}, barcode_reading_failed);
    }
    // Ends the text inside the buffer whatever the engine wrote.
    answer.back() = '\0';
    std::string text(answer.data());
    std::replace(text.begin(), text.end(), '|', ',');
    out << page_key << ',' << text << '\n';
    // Closing writes out the buffered line before registration reads the file.
    out.close();
    const ErrorWord registered = SpiRegisterBarcodeResults(results.c_str(), barcode_only);
    engine.FreeBarcodeModule();
    std::error_code ignored;
    std::filesystem::remove(results, ignored);
    return registered;
}

void barcode_results_reset()
{
    // Must come first: the assignment below forgets the path, and the file would stay on disk.
    drop_kept_copy();
    registration() = BarcodeRegistration {};
}
