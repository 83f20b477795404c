// The fuzz targets compiled into the replay program, by name.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct FuzzTarget {
    std::string_view name;
    int (*entry)(const unsigned char* data, std::size_t size);
};

const std::vector<FuzzTarget>& fuzz_targets();
