// What a store keeps about itself next to its records: the record length, whether records
// vary in length, and the definitions of its indexes, so that a set can be checked when it
// is opened and its indexes rebuilt from the data alone. Stored as explicit little-endian
// bytes.
#pragma once

#include "platform/isam/definition.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isam {

struct Layout {
    int record_length = 0;
    bool variable = false;
    bool index_file = false; // the set's indexes exist (deleting the index file clears it)
    bool indexes_complete = true; // false while a rebuild is filling the indexes
    std::vector<IndexDef> indexes; // names are not kept
};

Layout layout_of(const FileSetDef& set);

// True when both lay out records and keys alike: record kind, and for every index the key
// length, duplicates and segment places. Record lengths are not compared.
bool same_keys(const Layout& a, const Layout& b);

std::string encode_layout(const Layout& layout);

// nullopt for bytes that encode_layout did not make or that describe an unusable layout.
std::optional<Layout> decode_layout(std::string_view bytes);

} // namespace isam
