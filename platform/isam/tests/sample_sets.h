// Small file sets for the engine's tests: "people" records of 24 bytes (id 8, name 8,
// city 4, 4 more) with a unique index on the id and an index on the name that allows
// equal names.
#pragma once

#include "platform/isam/definition.h"

#include <string>
#include <string_view>

namespace sample {

inline std::string field(std::string_view text, std::size_t width)
{
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

inline std::string person(std::string_view id, std::string_view name, std::string_view city = "",
    std::string_view rest = "")
{
    return field(id, 8) + field(name, 8) + field(city, 4) + field(rest, 4);
}

inline isam::IndexDef index_on(int offset, int length, bool duplicates)
{
    isam::IndexDef index;
    index.key_length = length + (duplicates ? 4 : 0);
    index.duplicates = duplicates ? 1 : 0;
    index.name = "DUMMY";
    index.segments = {{offset, length, 0}};
    return index;
}

inline isam::FileSetDef people(const std::string& path)
{
    isam::FileSetDef set;
    set.path = path;
    set.record_length = 24;
    set.indexes = {index_on(0, 8, false), index_on(8, 8, true)};
    return set;
}

} // namespace sample
