// User tables: the tables that programs keep on the database server besides the main
// server's fixed ones. A DT_TABLE describes one: its name, host and directory, its columns,
// indexes, key list and rules. A program declares the descriptor and prepares it with
// KelInitTable; the registry of open tables routes every request on a table number to the
// table's host; a record of a user table travels with its strings as texts and every other
// column as raw bytes in the client's own byte order.
//
//   DT_COLUMN columns[] = {{"name", 1, 0, COLUMN_CHARS, 15}, {"count", 2, 0, COLUMN_LONG, 4}};
//   DT_TABLE table;
//   table.name = "STOCK";
//   table.columns = columns;
//   KelInitTable(table, "", "/srv/tables", 0, 0);   // offsets 0 and 16, record size 20
#pragma once

#include "api/core/wire/fixed_text.h"
#include "api/core/wire/packet_buffer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The descriptor's parts point at one another and at their texts without owning them: a
// declared descriptor points at the program's own arrays, a received one into the single
// block it was built in (DtTableBlock).

// One key segment: where its bytes lie, how the server compares them, and which column
// (numbered from 0 in the table's column order) they come from.
struct DT_MEMBER {
    std::int16_t offset = 0;
    std::int16_t length = 0;
    std::int16_t key_mode = 0;
    std::int16_t column = 0;
};

// The kinds of rules and steps and the meaning of their texts belong to the database server;
// the client only carries them.
struct DT_STEP {
    const char* first = nullptr;
    const char* second = nullptr;
    char kind = 0;
};

struct DT_RULE {
    char kind = 0;
    const char* first = nullptr;
    const char* second = nullptr;
    std::span<DT_STEP> steps;
};

// An index, or an entry of the key list. The member count travels as the last of the ten
// shorts; it is the size of members.
struct DT_INDEX {
    FixedText<20> name;
    std::int16_t minus_one = -1;
    std::int16_t key_length = 0;
    std::int16_t reserved1 = 0;
    std::int16_t duplicates = 0; // set: the key is 4 bytes longer
    std::int16_t further_indexes = 0; // kept in the first index
    std::int16_t page_size = 0;
    std::int16_t flags = 0; // the table's flags without bit value 4
    std::int16_t one = 0;
    std::int16_t reserved2 = 0;
    std::span<DT_MEMBER> members;
    const char* text = nullptr; // may be null
};

struct DT_COLUMN {
    FixedText<20> name;
    std::int16_t import_position = 0; // place in an import file's data lines; 0 = not imported
    std::int16_t offset = 0; // record offset: computed, never sent
    std::int16_t type = 0; // ColumnType
    std::int16_t length = 0; // bytes
    std::span<DT_RULE> rules;
};

struct DT_TABLE {
    std::int16_t block_size = 0; // bytes of the block a received descriptor was built in
    FixedText<20> name; // "TOKEN" gets fixed key columns
    FixedText<64> host; // without its domain part; empty for this machine
    FixedText<256> directory; // at most 254 characters
    DT_TABLE* companion = nullptr; // next table of a chain sharing this record layout
    const DT_TABLE* layout_base = nullptr; // for a companion: the chain's first table
    FixedText<24> data_file; // "<name>.dat" in lower case
    std::uint16_t record_size = 0;
    std::int16_t page_size = 0;
    std::int16_t flags = 0;
    std::int32_t datno = -1; // first registry place; -1 until one is chosen
    std::span<DT_INDEX> indexes;
    std::span<DT_COLUMN> columns;
    std::int32_t total_length = 0; // sum of the column lengths
    std::span<DT_INDEX> key_list; // members point at record places
    std::span<DT_RULE> rules;
};

// Registry places: numbers 0 to 2533.
inline constexpr int table_registry_size = 2534;

// Prepares a declared descriptor: fixed columns of "TOKEN", host (empty for this machine,
// else cut to 63 characters and at its first '.'), directory (cut to 254 characters; the
// current directory when empty), flags, data file name, column offsets and record size,
// indexes (members at the sums of the lengths of the columns before theirs), key-list
// members (at their columns' record offsets), then the companion chain. Returns 0.
int KelInitTable(DT_TABLE& table, std::string_view host, std::string_view directory, int a, int b);
int KelInitTableEx(
    DT_TABLE& table, std::string_view host, std::string_view directory, int a, int b, int e);
// e has no effect.
int KelInitTableEx2(DT_TABLE& table, std::string_view host, std::string_view directory, int a,
    int b, int e, int c, int d);

// Column offsets (each raised to its type's alignment) and the record size from the columns'
// types and lengths; key-list member offsets from the columns they name. Received
// descriptors are laid out the same way.
void lay_out_columns(DT_TABLE& table);

// The registry of open tables: a table occupies the places from its data-file number to
// that number plus its index count.
DT_TABLE* KelGetTable(int number);
// Numbers outside 0..2533 are ignored. Returns 0.
int KelSetTable(int number, DT_TABLE* table);
// The data-file number of the first registered table (in place order) with exactly this
// name; -1 when none.
int KelGetDatno(std::string_view name);
// The first registered table whose name equals this one without regard to case; null when
// none.
DT_TABLE* find_open_table(std::string_view name);
// Forgets every registered table.
void table_registry_reset();

// The record size, from the layout base when there is one; 0 for null.
int KelDTTABLE_SIZE(const DT_TABLE* table);
// Static tables (10000-10056): their record size; registry places: KelDTTABLE_SIZE of the
// place (0 when empty); 0 for any other number.
int KelTABLE_SIZE(int number);

// A record of a registered user table, its columns in order (from the layout base when the
// table is a companion): a character column of 2 bytes or more as a str after its last byte
// was set to NUL (in the caller's record too); every other column as its raw bytes. Nothing
// travels when the table is not open; columns that lie beyond the record are skipped.
// Packing returns 1, or 0 when a packet could not be sent.
int kel_pack_record(PacketBuffer& buffer, int table, std::span<std::byte> record);
// A received record: every character column is zero-filled before its str is read.
void kel_unpack_record(PacketBuffer& buffer, int table, std::span<std::byte> record);
// The same by a descriptor of the caller's own rather than a registered one.
int kel_pack_record(PacketBuffer& buffer, const DT_TABLE& table, std::span<std::byte> record);
void kel_unpack_record(PacketBuffer& buffer, const DT_TABLE& table, std::span<std::byte> record);
// One column of the column type.
int kel_pack_field(PacketBuffer& buffer, std::span<std::byte> field, int type);
void kel_unpack_field(PacketBuffer& buffer, std::span<std::byte> field, int type);
