// Barcode results files as the OCR library reads them for barcode zones, over arbitrary
// lines. The registration's index answers every page key as a scan of the file from the top
// would (the first line whose key is at least the page key, taken when it is the key): the
// entry written from the whole file equals the entry written from that line alone. An entry
// is one line ending "@&@!" whose value holds no terminator or line end.
#include "api/core/services/errors.h"
#include "base/env_overlay.h"
#include "spi/ocr/barcode_results.h"
#include "spi/ocr/result_entries.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& scratch_folder()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kelora-fuzz-barcodes-XXXXXX").string();
        if (!::mkdtemp(path.data()))
            std::abort();
        zun_putenv("LOGFILE=/dev/null");
        zun_putenv("KELTMP=" + path);
        return path;
    }();
    return folder;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void register_text(const std::string& file)
{
    const std::string results = scratch_folder() + "/results.txt";
    std::ofstream(results, std::ios::binary | std::ios::trunc) << file;
    if (register_barcode_file(results.c_str(), 0) != 0)
        std::abort();
}

// The entry the zone gets from the registered file.
std::string entry_of(int key)
{
    const std::string written = scratch_folder() + "/written.txt";
    std::ofstream(written, std::ios::binary | std::ios::trunc);
    OcrProcessBarcodeResults(key, written, "FD", 7, -100, -100, 100000, 100000);
    return read_all(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<std::string> reached(4);
    for (int key = 0; key < 4; ++key) {
        for (const std::string& line : lines) {
            if (line.empty() || line[0] < '0' || line[0] > '9')
                continue;
            const long long line_key = ocr_entries::leading_number(line);
            if (line_key < key)
                continue;
            if (line_key == key)
                reached[static_cast<std::size_t>(key)] = line + "\n";
            break;
        }
    }
    register_text(file);
    std::vector<std::string> entries;
    for (int key = 0; key < 4; ++key)
        entries.push_back(entry_of(key));
    for (int key = 0; key < 4; ++key) {
        const std::string& entry = entries[static_cast<std::size_t>(key)];
        const std::string& line = reached[static_cast<std::size_t>(key)];
        if (line.empty() ? !entry.empty() : (register_text(line), entry != entry_of(key)))
            __builtin_trap();
        if (entry.empty())
            continue;
        if (!entry.starts_with("FD:7:") || !entry.ends_with("@&@!\n"))
            __builtin_trap();
        const std::string value = entry.substr(5, entry.size() - 10);
        if (value.find("@&@!") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
    }
    register_barcode_file(nullptr, 0);
    return 0;
}
