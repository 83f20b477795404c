// The COLD data-line printer over any print data (a report's lines are outside input), with
// any array of search matches: lines are split, marked and drawn on a small page bitmap
// without reading or writing outside the line or the match array.
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Page {
    Page()
    {
        dc = win::CreateCompatibleDC(nullptr);
        bitmap = win::CreateBitmap(64, 64, 1, 32, nullptr);
        old = win::SelectObject(dc, bitmap);
        folder = std::filesystem::temp_directory_path().string();
        path = folder + "/kelora_fuzz_cold_lines_" + std::to_string(::getpid()) + ".txt";
    }
    win::HDC dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    win::HBITMAP old = nullptr;
    std::string folder;
    std::string path;
};

std::int32_t word(const std::uint8_t* bytes)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Page page;
    if (size < 3)
        return 0;
    set_device_dpi(24, 24);
    const std::size_t match_count = data[0] % 16;
    const long first = data[1] % 8;
    const long last = first + data[2] % 64;
    std::size_t at = 3;
    std::vector<SearchHit> matches;
    for (std::size_t i = 0; i < match_count && at + 8 <= size; ++i, at += 8)
        matches.push_back({word(data + at), word(data + at + 4), 0, 0});
    matches.push_back({0, 0, 0, 0});
    if (std::FILE* file = std::fopen(page.path.c_str(), "wb")) {
        std::fwrite(data + at, 1, size - at, file);
        std::fclose(file);
    }
    win::PatBlt(page.dc, 0, 0, 64, 64, win::WHITENESS);
    if (!TasColdDrawInit(page.folder, "", "", nullptr, page.dc, 100, 64, 64, 'C', 0))
        return 0;
    cold_state().matches = matches;
    cold_drawing_begin(page.folder);
    cold_print_data_lines(page.path, first, last);
    cold_drawing_end();
    std::remove(page.path.c_str());
    return 0;
}
