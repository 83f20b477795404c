/*
 * Recognises the selected pages of a page list and sends the results back to the server. Control
 * runs from SpiOCRPageList, which fetches the template and training files, to run_page_list, which
 * starts the engine once and walks the selection, and to run_page, which fetches an image, has it
 * recognised into a result file and writes that back. With a template the result file is split
 * into descriptions and content text; without one it is stored whole as the page's text. Temporary
 * files belong to scope objects, so an early return on an error still deletes them.
 */
#include "spi/ocr/page_list_ocr.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/list_objects.h"
#include "client/messaging/ocr/template/template_line.h"
#include "outside/kellist/kellist.h"
#include "outside/kellist/progress.h"
#include "spi/ocr/barcode_results.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/page_recognition.h"
#include "spi/ocr/result_entries.h"
#include "spi/ocr/result_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string_view>

namespace {

constexpr const char* page_list_source = "ocrlist";
constexpr int page_list_request = 136;
constexpr int pages_table = 10051;
constexpr int pages_by_key = 10052;
constexpr int documents_table = 10036;
constexpr int documents_by_key = 10037;
constexpr int document_key_length = 17; // document id and sequence
constexpr int session_name_room = 14;
constexpr std::size_t scan_area_line_limit = 127;
constexpr double least_scan_area = 0.1; // inches
constexpr int not_a_page_list = 20;
constexpr int scan_area_failed = 1;

// A file of the run that goes when the scope ends.
struct RunFile {
    // An empty path means there is nothing to delete. Copying is forbidden because two owners of
    // one path would both delete it.
    std::string path;
    RunFile() = default;
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;
    ~RunFile() { remove(); }
    void remove()
    {
        if (path.empty())
            return;
        // The error code overload keeps a missing file from throwing, which matters because the
        // destructor comes through here.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The local copy of a page's image, deleted when the server marked it a temporary copy.
struct PageImage {
    std::string path;
    // Filled by the page file request together with the path; while it is 0, release leaves the
    // file on disk.
    char temporary = 0;
    PageImage() = default;
    PageImage(const PageImage&) = delete;
    PageImage& operator=(const PageImage&) = delete;
    ~PageImage() { release(); }
    void release()
    {
        if (temporary && !path.empty())
            delete_temporary_copy(path);
        // Forgetting the path makes a second release, such as the destructor's after an explicit
        // one, do nothing.
        path.clear();
        temporary = 0;
    }
};

bool is_zone_code(std::string_view code)
{
    // A code that is not listed counts as a zone, unknown ones included, and the comparison is
    // case-sensitive.
    static constexpr std::array<std::string_view, 6> not_zones = {"DOC", "FDS", "FOL", "SA", "DT", "IT"};
    return std::find(not_zones.begin(), not_zones.end(), code) == not_zones.end();
}

// The line's rule names a recognition zone: a name, a colon, a code of up to three
// characters and a colon, the code none of those that only describe the template.
bool names_recognition_zone(std::string_view line)
{
    // For "TOTAL:PD:" the name ends at index 5, the code starts at 6 and is "PD", so the answer is
    // true. "TOTAL:SA:" fails on the code, and "TOTAL:ABCD:" fails because the scan stops after
    // three characters on a 'D' instead of a colon. White space inside the name or the code also
    // gives false.
    std::size_t at = 0;
    while (at < line.size() && line[at] != ':' && !std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    if (at == 0 || at >= line.size() || line[at] != ':')
        return false;
    const std::size_t code_start = ++at;
    while (at < line.size() && at - code_start < 3 && line[at] != ':'
        && !std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    if (at == code_start || at >= line.size() || line[at] != ':')
        return false;
    return is_zone_code(line.substr(code_start, at - code_start));
}

ErrorWord read_description(int table, auto& key, std::string& text)
{
    // The optional lets a row without a text come back as an empty string instead of an error.
    std::optional<std::string> read;
    if (ErrorWord error = api_send(kelocr_server(), SvrRecRead, {table, &key, &read}))
        return error;
    text = read.value_or("");
    return 0;
}

// The old description followed by the new one, or the new one alone.
ErrorWord extend_description(int read_table, int write_table, auto key, const std::string& added)
{
    // The key is this function's own copy, used for both the read and the update. An old text
    // "Invoice" and an added "4711" are stored as "Invoice 4711"; if the read fails, nothing is
    // written.
    std::string old;
    if (ErrorWord error = read_description(read_table, key, old))
        return error;
    std::string text = old.empty() ? added : old + " " + added;
    return api_send(kelocr_server(), SvrRecTextUpdate, {write_table, &key, &text});
}

ErrorWord store_page_text(const image_t& page, const std::string& file)
{
    // The request is given addresses of modifiable objects, so it gets copies and the caller's
    // record and path stay untouched.
    image_t record = page;
    std::string path = file;
    return api_send(kelocr_server(), SvrPutPageText, {&record, &path});
}

// A page whose image cannot be recognised: not a scanned page, archived, or not black and
// white.
bool recognisable_record(const image_t& page)
{
    // True only for type 'T' with a volume that begins with '*'. It needs nothing but the record,
    // so run_page can refuse a page before asking for its image.
    return page.image_type == 'T' && page.image_volume.view().starts_with('*');
}

bool black_and_white(const std::string& image)
{
    int bits = 0, samples = 0;
    // An image whose colour information cannot be read counts as not black and white, so it is
    // reported with the unrecognisable pages and does not end the run.
    return KelTiffColorInfo(image, bits, samples) != 0 && bits == 1 && samples == 1;
}

// The first page of the page's document has this page's number.
bool first_page_of_document(const image_t& page)
{
    // The record is both key and answer: only the document id and sequence are filled in, the
    // search compares that part of the key, and the page number is then read from the record
    // found. A failed request gives false, so the page is not recognised.
    image_t first;
    first.image_docid = page.image_docid.view();
    first.image_docseq = page.image_docseq;
    if (api_send(kelocr_server(), SvrRecFirst, {pages_by_key, &first, document_key_length, WireSlot()}) != 0)
        return false;
    return first.image_page == page.image_page;
}

struct PageListRun {
    std::int16_t list = 0;
    // Held by reference, so the OcrRunFiles object must outlive the run.
    const OcrRunFiles& files;
    char mode = 0;
    int template_pages = 1;
    int not_recognisable = 0;
    // Raised before the engine is called, so it numbers the current page in the progress message,
    // starting at 1.
    int recognised = 0;
};

// One selected page: the recognition and its write-back; 0 to go on.
ErrorWord run_page(PageListRun& run, const IPage& element, std::int32_t position, std::int16_t template_page,
    const std::string& result_file)
{
    IPage given = element;
    image_t page;
    if (ErrorWord error = api_send(kelocr_server(), SvrObjectToRecord, {LIST_PAGES, &given, &page}))
        return error;
    if (!recognisable_record(page)) {
        ++run.not_recognisable;
        return 0;
    }
    PageImage image;
    // The request works on a copy so that the page record stays as it was read for the write-back
    // below.
    image_t key = page;
    if (ErrorWord error = api_send(kelocr_server(), SvrGetPageFile, {&key, &image.path, &image.temporary})) {
        // With the path cleared, the destructor deletes nothing after a failed fetch. ERR_END must
        // become 0 here: passed on, it would look to run_page_list like the end of the selection,
        // and the remaining pages would be skipped without an error.
        image.path.clear();
        return KelErrNo(error) == ERR_END ? 0 : error;
    }
    const bool with_template = !run.files.rules.empty();
    if (!black_and_white(image.path)) {
        ++run.not_recognisable;
    } else if ((run.mode & ocr_first_pages_only) == 0 || first_page_of_document(page)) {
        RunFile result;
        result.path = result_file;
        // Entries are appended to the result file, and its name is the same for every page, so old
        // content would be written back to the wrong page.
        result.remove();
        ++run.recognised;
        // Mode 1 makes the zone search pass over DA, DI, DS, FD and FI lines, which it takes only
        // in mode 2. The list position serves as the page's barcode key.
        if (ErrorWord error = OCR_page(image.path, run.files.rules, run.files.session_file, template_page, 1,
                result_file, 1, run.recognised, position))
            return error;
        const ErrorWord written
            = with_template ? OcrUpdateDesc(page, result_file) : store_page_text(page, result_file);
        if (written)
            return written;
    }
    // This stands outside the recognition branches, so the scan area is also cut from an image
    // that is not black and white and from a page left out by ocr_first_pages_only.
    if (with_template && (run.mode & ocr_cut_scan_area) != 0)
        if (ErrorWord error = OcrClipScanArea(run.files.rules, page, image.path, template_page))
            return error;
    return 0;
}

ErrorWord run_page_list(PageListRun& run)
{
    const bool barcode_only = barcode_only_registered();
    // Reserves one name for the whole run; run_page deletes the file after each page it
    // recognises, and this owner deletes whatever is left at the end.
    RunFile result;
    if (ErrorWord error = KelTemp(result.path, "op"))
        return error;
    bool started = false;
    // In barcode-only operation the engine is not started, and started then stays false so that
    // Terminate is not called either.
    if (!barcode_only)
        if (ErrorWord error = start_ocr_engine(ocr_engine_cannot_start, started))
            return error;
    ErrorWord ended = 0;
    std::int32_t position = 0;
    // selected counts the pages handled, while position is a place in the list, so gaps in the
    // selection do not disturb the choice of template page.
    for (int selected = 0;; ++selected, ++position) {
        IPage element;
        if ((ended = SpiListNextSelected(run.list, std::as_writable_bytes(std::span(&element, 1)), position)))
            break;
        // Template pages are used in rotation: with three of them, the first five selected pages
        // get 1, 2, 3, 1, 2. Pages that turn out unrecognisable use up their turn too, which keeps
        // the following ones in step. template_pages must not be 0.
        const auto template_page = static_cast<std::int16_t>(selected % run.template_pages + 1);
        if ((ended = run_page(run, element, position, template_page, result.path)))
            break;
    }
    // Errors inside the loop leave it by break, not by return, so that a started engine is
    // terminated and the message below is still shown.
    if (started)
        ocr_engine().Terminate();
    if (run.not_recognisable == 1)
        SpiShowStatus("Could not OCR 1 page because it is\nnot a B/W scanned image or it is archived.");
    else if (run.not_recognisable > 1)
        SpiShowStatus("Could not OCR " + std::to_string(run.not_recognisable)
            + " pages because they are\nnot B/W scanned images or they are archived.");
    // ERR_END is the normal end of the selection; anything else is the error that stopped the run.
    return KelErrNo(ended) == ERR_END ? 0 : ended;
}

} // namespace

ErrorWord start_ocr_engine(int refused, bool& started)
{
    // Cleared first, so a caller can rely on the flag after a failure as well.
    started = false;
    const int answer = ocr_engine().Initialize();
    if (answer == 1)
        return KelErr(page_list_source, __LINE__, {}, refused);
    if (answer != 0)
        return KelErr(page_list_source, __LINE__, {}, answer);
    started = true;
    return 0;
}

ErrorWord OcrRunFiles::fetch_template(const std::string& name, char visibility)
{
    // The answers go into locals and reach the members only on success, so a failed request leaves
    // the object as it was.
    std::string wanted = name, description, file, session;
    std::int16_t count = 0;
    const ErrorWord error = api_send(kelocr_server(), SvrGetTemplate,
        {visibility, &wanted, &description, std::int16_t(-1), &count, &file, &session});
    if (error) {
        // A file may have been delivered although the request failed; no member owns it yet, so it
        // is deleted here.
        if (!file.empty())
            delete_temporary_copy(file);
        return error;
    }
    rules = file;
    page_count = count;
    // Names are cut to 14 characters; a shorter one is kept whole.
    training = session.substr(0, std::min<std::size_t>(session.size(), session_name_room));
    return 0;
}

ErrorWord OcrRunFiles::fetch_training(const std::string& session)
{
    std::string wanted = session, file, description;
    const ErrorWord error = api_send(kelocr_server(), SvrCheckTraining, {&wanted, &file, &description});
    // Taken over before the error is returned, so that the destructor also deletes a file that
    // came with an error.
    if (!file.empty())
        session_file = file;
    return error;
}

void OcrRunFiles::remove()
{
    for (std::string* file : {&rules, &session_file}) {
        if (!file->empty())
            delete_temporary_copy(*file);
        // An emptied path turns the destructor's later call into a no-op after an explicit remove.
        file->clear();
    }
}

ErrorWord SpiOCRPageList(std::int16_t list, const char* template_name, char visibility, char mode)
{
    const std::string name = template_name ? template_name : "";
    if (!SpiIsLocalOCR()) {
        std::string sent = name;
        // The server is told the difference between a null name, sent as an empty slot, and an
        // empty one; the local run treats both as no template.
        return api_send(kelocr_server(), page_list_request,
            {list, template_name ? WireSlot(&sent) : WireSlot(), visibility, mode});
    }
    if (ErrorWord error = local_ocr_ready())
        return error;
    std::int32_t kind = -1;
    if (ErrorWord error = SpiListGetType(list, kind))
        return error;
    if (kind != LIST_PAGES)
        return KelErr(page_list_source, __LINE__, {}, not_a_page_list);
    std::int32_t selected = 0;
    if (ErrorWord error = SpiListSelected(list, selected))
        return error;
    // Returns before a template is fetched or the engine started, since there is nothing to
    // recognise.
    if (selected == 0)
        return 0;

    OcrRunFiles files;
    std::string session;
    int template_pages = 1;
    if (!name.empty()) {
        if (ErrorWord error = files.fetch_template(name, visibility))
            return error;
        std::ifstream rules(files.rules, std::ios::binary);
        // Ends the whole run with 0, even when ocr_cut_scan_area is set: a template holding only
        // DOC and SA lines, for example, does not get as far as the cutting.
        if (rules.is_open() && !template_has_recognition_zone(rules))
            return 0;
        template_pages = ocr_template_page_count(files.rules, files.page_count);
        session = files.training;
    } else {
        // Without a template the training session comes from the local setup; with one, only the
        // template's own session name is used.
        session = local_ocr_setup().training_session.str();
    }
    if (!session.empty())
        if (ErrorWord error = files.fetch_training(session))
            return error;
    PageListRun run {list, files, mode, template_pages};
    const ErrorWord result = run_page_list(run);
    files.remove();
    // The barcode keys were positions in this list and have no meaning for another one, so a null
    // registration follows the run whether it succeeded or not.
    SpiRegisterBarcodeResults(nullptr, 0);
    return result;
}

ErrorWord OcrUpdateDesc(const image_t& page, const std::string& result_file)
{
    std::error_code missing;
    // On a missing file file_size returns a huge value, not 0, and sets the error code, so both
    // have to be tested.
    if (result_file.empty() || std::filesystem::file_size(result_file, missing) == 0 || missing)
        return 0;
    std::string text;
    if (ErrorWord error = read_result_file(result_file, text))
        return error;
    const ResultDescriptions found = result_descriptions(text);
    ErrorWord first = 0;
    // A failed write does not stop the ones after it; only the first error is remembered and
    // returned.
    const auto keep = [&first](ErrorWord error) {
        if (!first)
            first = error;
    };
    if (!found.page.empty())
        keep(extend_description(pages_by_key, pages_table, page, found.page));
    if (!found.document.empty() && page.image_page == 1) {
        doc_t document;
        document.doc_docid = page.image_docid.view();
        document.doc_docseq = page.image_docseq;
        keep(extend_description(documents_by_key, documents_table, document, found.document));
    }
    if (!found.content.empty()) {
        RunFile content;
        if (ErrorWord error = KelTemp(content.path, "ud")) {
            keep(error);
        } else {
            std::ofstream out(content.path, std::ios::binary | std::ios::trunc);
            out << found.content;
            // Closing before the stream is tested reveals a write that fails only when flushed,
            // and the request then finds the complete file.
            out.close();
            keep(out ? store_page_text(page, content.path) : KelErr(page_list_source, __LINE__, content.path, ERR_FILE_OPEN));
        }
    }
    return first;
}

bool template_has_recognition_zone(std::istream& rules)
{
    std::string line;
    while (std::getline(rules, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Indented rules count here, whereas scan_area_rules passes over a line that begins with
        // white space.
        std::size_t start = 0;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
            ++start;
        const std::string_view rule = std::string_view(line).substr(start);
        if (rule.size() >= 3 && names_recognition_zone(rule))
            return true;
    }
    return false;
}

std::vector<ScanAreaRule> scan_area_rules(std::istream& rules, std::int16_t template_page)
{
    std::vector<ScanAreaRule> areas;
    std::string line;
    while (next_template_line(rules, line, scan_area_line_limit)) {
        if (line.size() < 4 || line[0] == '#' || std::isspace(static_cast<unsigned char>(line[0])))
            continue;
        const std::vector<std::string> fields
            = split_template_line(line, zone_line_field_limit, zone_line_width_limit, true);
        if (fields.size() < 8 || fields[1] != "SA")
            continue;
        ScanAreaRule area;
        // Top comes before left in the line: fields "1.5", "0.5", "3", "2" mean 1.5 inches down,
        // 0.5 across, 3 wide and 2 high. Text that is no number reads as 0, so a bad width or
        // height falls under the least size and drops the rule.
        area.top = std::atof(fields[2].c_str());
        area.left = std::atof(fields[3].c_str());
        area.width = std::atof(fields[4].c_str());
        area.height = std::atof(fields[5].c_str());
        const auto page = static_cast<std::int16_t>(ocr_entries::leading_number(fields[7]));
        if (page == template_page && area.width >= least_scan_area && area.height >= least_scan_area)
            areas.push_back(area);
    }
    return areas;
}

ErrorWord OcrClipScanArea(const std::string& template_path, const image_t& page, const std::string& image,
    std::int16_t template_page)
{
    std::ifstream rules(template_path, std::ios::binary);
    if (!rules.is_open())
        return KelErr(page_list_source, __LINE__, template_path, ERR_FILE_OPEN);
    ErrorWord result = 0;
    // With several areas, each is cut from the same local image, not from the previous cut, and
    // each is sent as the page's file in file order.
    for (const ScanAreaRule& area : scan_area_rules(rules, template_page)) {
        int width = 0, height = 0;
        double x_resolution = 0, y_resolution = 0;
        // Resolutions of zero or less are refused because the size in inches is found by dividing
        // by them.
        if (KelTiffInfo(image, width, height, x_resolution, y_resolution) == 0 || x_resolution <= 0
            || y_resolution <= 0)
            return KelErr(page_list_source, __LINE__, image, scan_area_failed);
        // An area reaching past the image is skipped without an error: 1700 pixels at 200 per inch
        // are 8.5 inches, so left 6 with width 3 does not fit.
        if (area.left + area.width > width / x_resolution || area.top + area.height > height / y_resolution)
            continue;
        RunFile cut;
        if (ErrorWord error = KelTemp(cut.path, "oci"))
            return error;
        if (KelTiffClipRotate(image, cut.path, area.left, area.top, area.width, area.height, 0, 0) == 0)
            return KelErr(page_list_source, __LINE__, image, scan_area_failed);
        image_t record = page;
        if ((result = api_send(kelocr_server(), SvrPutPageFile, {&record, &cut.path})))
            return result;
    }
    return result;
}
