/*
 * Runs one image through the server or the local engine. Locally the order matters: a temporary
 * result file is named, the engine started, the page recognised into the file, and the engine
 * ended before the outcome is looked at. With a template the entries then go into the shared zone
 * list and, unless the raw file is wanted, from there into a second temporary file. An error from
 * recognition onwards removes the file and empties result.
 */
#include "spi/ocr/single_file_ocr.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temp_name.h"
#include "api/forms/render/zone_list.h"
#include "spi/ocr/barcode_results.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/page_list_ocr.h"
#include "spi/ocr/page_recognition.h"
#include "spi/ocr/result_file.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr int single_file_request = 134;
constexpr int single_file_engine_refused = 12;

void remove_result(std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    path.clear();
}

// The ER and EB entries of the result file, as zones of the zone list from zone 0.
ErrorWord store_zones(const std::string& result_file)
{
    std::string text;
    if (ErrorWord error = read_result_file(result_file, text))
        return error;
    int zone = 0;
    for (const std::string_view entry : result_file_entries(text)) {
        if (!entry.starts_with("ER:") && !entry.starts_with("EB:"))
            continue;
        // Zones are numbered by the entries kept, not by their place in the file. A refused zone
        // drops those stored before it, so no partial list remains.
        if (ErrorWord error = KelZoneStore(zone++, entry.substr(0, 2), entry.substr(3))) {
            zone_list_reset();
            return error;
        }
    }
    return 0;
}

} // namespace

ErrorWord SpiOCRFile(const std::string& image, const char* template_file, std::string& result, std::uint16_t flags)
{
    if (!SpiIsLocalOCR()) {
        std::string sent_image = image, sent_template = template_file ? template_file : "";
        // A null template travels as an empty slot, which keeps it distinct from an empty path.
        return api_send(kelocr_server(), single_file_request,
            {&sent_image, template_file ? WireSlot(&sent_template) : WireSlot(), &result,
                static_cast<std::int32_t>(flags)});
    }
    const std::string template_path = template_file ? template_file : "";
    result.clear();
    if (ErrorWord error = KelTemp(result, "of"))
        return error;
    bool started = false;
    if (ErrorWord error = start_ocr_engine(single_file_engine_refused, started)) {
        result.clear();
        return error;
    }
    // Key 0 lets barcode zones read the registered line of page 0; -1 matches no line.
    const int barcode_key = (flags & ocr_file_raw_result) != 0 ? 0 : -1;
    const ErrorWord recognised = OCR_page(image, template_path, "", 1, 2, result, 1, 0, barcode_key);
    // Comes before the error check so that a failed recognition also ends the engine and drops the
    // registered barcode results.
    ocr_engine().Terminate();
    SpiRegisterBarcodeResults(nullptr, 0);
    if (recognised) {
        remove_result(result);
        return recognised;
    }
    // The caller reads the file even when the engine wrote nothing.
    std::ofstream(result, std::ios::binary | std::ios::app).close();
    std::error_code missing;
    // A whole-page text has no entries to store, and an empty file has no zones; either way the
    // file as it stands is the result.
    if (template_path.empty() || std::filesystem::file_size(result, missing) == 0 || missing)
        return 0;
    if (ErrorWord error = store_zones(result)) {
        remove_result(result);
        return error;
    }
    if ((flags & ocr_file_raw_result) != 0)
        return 0;
    // The zone list now holds the texts, so the raw file can go before the formatted one is named.
    remove_result(result);
    if (ErrorWord error = KelTemp(result, "of")) {
        result.clear();
        return error;
    }
    if (ErrorWord error = KelZoneWrite(result, flags)) {
        remove_result(result);
        return error;
    }
    return 0;
}
