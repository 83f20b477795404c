// Shared body of the image source fuzz targets: the bytes as an image file of one type,
// opened through the placement's source and read row by row, grey and raw.
#pragma once

#include "spi/output/raster/image_source.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

inline int fuzz_image_source(const ImageSource& source, const char* extension, const std::uint8_t* data,
    std::size_t size, double resolution)
{
    static const std::string path = (std::filesystem::temp_directory_path()
        / ("kelora_fuzz_image." + std::to_string(::getpid()) + extension)).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    // Small images only: the runs stay short and within the fuzzer's memory.
    image_byte_limit() = std::uint64_t {1} << 22;
    image_info_clear();
    if (source.open(path, resolution) == 0) {
        const ImageInfo& info = image_info();
        if (static_cast<std::int64_t>(info.width) * info.height <= (1 << 22)) {
            std::vector<std::uint8_t> grey(static_cast<std::size_t>(info.width));
            const int raw_bytes = static_cast<int>(
                (static_cast<std::int64_t>(info.samples) * info.width * info.bits + 7) / 8);
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(raw_bytes));
            for (int row = 0; row < info.height; ++row) {
                source.read_gray_row(row, info.width, grey.data());
                if (row % 7 == 0)
                    source.read_raw_row(row, raw_bytes, raw.data());
            }
        }
        source.close();
    }
    image_byte_limit() = image_default_byte_limit;
    std::remove(path.c_str());
    return 0;
}
