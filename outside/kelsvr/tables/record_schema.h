// How the main server stores its static-table records: each record type is one table whose
// records are kept in a stored layout (the wire fields one after another at their full
// widths, numbers big-endian with the sign bit flipped), so that keys made of whole fields
// compare byte by byte in the order clients walk them: texts alphabetically, numbers by
// value (page 2 before page 10, -3 before 1). The first table number of a type names its
// data file, the next ones its keys.
//
//   const tables::TableSchema* doc = tables::schema_for_table(10037);
//   std::string stored = tables::to_stored(tables::StaticRecord(record));
#pragma once

#include "api/core/wire/static_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tables {

// Every static record type, in the order of StaticTables.
using StaticRecord = std::variant<abva_t, cab_t, sscode_t, ssgroup_t, ssperm_t, ssuser_t, ssusrg_t,
    audesc_t, ausetup_t, ausum_t, autrans_t, websetup_t, webuser_t, abv_t, doc_t, ddes_t, fdes_t,
    fdi_t, fol_t, ides_t, image_t, ann_t, atxt_t>;

enum class FieldKind { text, number, byte };

struct StoredField {
    int offset = 0; // in the stored layout
    int width = 0;
    FieldKind kind = FieldKind::text;
};

struct KeyDef {
    std::vector<int> fields; // field numbers, in key order
    bool unique = true;
};

// The tables whose first number is 10034 and above live in a cabinet; the others in a host.
inline constexpr int first_cabinet_table = 10034;
inline constexpr int first_static_table = 10000;
inline constexpr int host_table_slots = first_cabinet_table - first_static_table; // 34
inline constexpr int cabinet_table_slots = 10057 - first_cabinet_table; // 23

struct TableSchema {
    int kind = 0; // index in StaticTables and StaticRecord
    std::string_view name; // record name without "_t"
    int first = 0; // data file number; keys at first + 1 .. last
    int last = 0;
    int stored_length = 0;
    std::vector<StoredField> fields;
    std::vector<KeyDef> keys; // keys[0] is the unique key every write finds a record by
    int numbered_field = -1; // sequence, page or annotation number given when 0 on add
    int id_field = -1; // document or folder id given when empty on add
    int text_kind = -1; // kind of the table that keeps this record's description lines

    bool in_cabinet() const { return first >= first_cabinet_table; }
    // Key number of a table number: 0 for the data file (walked by the first key) and for
    // the first key, i - 1 for first + i.
    int key_of_table(int table) const { return table <= first + 1 ? 0 : table - first - 1; }
    // Length of a key without a position suffix.
    int key_length(int key) const;
    // Offset of a field inside the key's bytes, -1 when the key does not hold it.
    int offset_in_key(int key, int field) const;
};

// The schema of a table number 10000 .. 10056; null for any other number.
const TableSchema* schema_for_table(int table);
const TableSchema& schema_of_kind(int kind);
const TableSchema& schema_of(const StaticRecord& record);

// An all-zero record of the kind.
StaticRecord empty_record(int kind);
std::string to_stored(const StaticRecord& record);
// The record of a stored layout; bytes past the end read as zero.
StaticRecord from_stored(int kind, std::string_view stored);

// The key's bytes of a stored record (no position suffix).
std::string key_bytes(const TableSchema& schema, int key, std::string_view stored);

// Reading and writing one field of a stored record.
std::int32_t stored_number(const TableSchema& schema, std::string_view stored, int field);
void set_stored_number(
    const TableSchema& schema, std::string& stored, int field, std::int32_t value);
std::string stored_text(const TableSchema& schema, std::string_view stored, int field);
void set_stored_text(
    const TableSchema& schema, std::string& stored, int field, std::string_view text);

} // namespace tables
