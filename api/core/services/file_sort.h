// Sorting files of fixed-length binary records by a key of several fields, with bounded
// memory: the records are taken in runs whose keys fit a fixed sort buffer, each run is
// sorted and written out, and the runs are merged. Records with equal keys keep their order
// in the file. The file being sorted is never changed unless the whole sort succeeded: the
// result is written to a fresh file that then takes the target's name.
//
//   const FileSortKey keys[] = {{0, SORT_KEY_BYTES, 8, 1}, {8, SORT_KEY_INT32, 0, -1}, {-1}};
//   if (ErrorWord error = KelFileSort("/data/items.dat", nullptr, keys, 64)) ...
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string_view>

// Types of a key field; every type but the byte string has its own size.
enum FileSortKeyType : std::int32_t {
    SORT_KEY_BYTES = 0, // length bytes compared as unsigned values
    SORT_KEY_INT16 = 1,
    SORT_KEY_INT32 = 2,
    SORT_KEY_DOUBLE = 3,
    SORT_KEY_INT32_B = 4, // compared as type 2
};

// One field of a sort key. A sort key is an array of them ended by an entry whose offset
// is -1. Integers and doubles are read in this machine's byte order.
struct FileSortKey {
    std::int32_t offset = -1; // byte offset of the field in the record
    std::int32_t type = SORT_KEY_BYTES;
    std::int32_t length = 0; // bytes, for SORT_KEY_BYTES only
    std::int32_t order = 1; // 1 ascending, -1 descending, 0 ignored
};

// The sort buffer's size: a run holds as many (key, record index) entries as fit in it.
inline constexpr int file_sort_buffer_size = 200000;

// Sorts the records of record_file (record_size bytes each; an incomplete last record is
// dropped) into output, or into record_file itself when output is null. 0 on success; error
// 1 for a null key list and every failure (logged as "KelFileSort error: <why>"),
// 59 when the sort buffer cannot be had. On failure the record file and any existing output
// file are left as they were and the sort's temporary files are removed.
ErrorWord KelFileSort(
    std::string_view record_file, const char* output, const FileSortKey* keys, int record_size);
