/*
 * Prepares caller-declared table descriptors, keeps pointers to them by number, and moves records
 * between memory and packets by their column layout. The three KelInitTable entry points end in
 * KelInitTableEx2, which runs prepare_one on the table and its companions; that fills in host,
 * directory and flags, then lays out columns and indexes. Packing relies on the offsets set there,
 * so a table must be laid out first. The registry is shared by the whole process and does not own
 * its tables: a descriptor must outlive its registration.
 */
#include "api/core/wire/user_tables.h"

#include "api/core/wire/column_types.h"
#include "api/core/services/field_convert.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/packet_items.h"
#include "api/core/wire/static_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

// Non-string columns travel as the client's memory holds them, which the server expects to
// be little-endian.
static_assert(
    std::endian::native == std::endian::little, "user-table records travel little-endian");

namespace {

constexpr std::size_t host_limit = 63;
constexpr std::size_t directory_limit = 254;
constexpr std::int16_t table_page_size = 4096;

// A place's index is its table number, and null marks a place with no table.
struct TableRegistryState {
    std::array<DT_TABLE*, table_registry_size> places {};
};

TableRegistryState& registry()
{
    // Built on the first call, so it is ready even when used while other static objects are being
    // set up.
    static TableRegistryState tables;
    return tables;
}

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // plain char can hold.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first, which keeps std::equal from reading past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string current_directory()
{
    // Passing an error_code makes a failed lookup come back as an empty string instead of an
    // exception.
    std::error_code error;
    const auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

// Copies table.flags and the column lengths, so prepare_one calls it after both are final.
void prepare_indexes(DT_TABLE& table)
{
    const auto index_count = static_cast<std::int16_t>(table.indexes.size());
    const std::string index_file = lower_case(table.name.view()) + ".idx";
    for (std::size_t i = 0; i < table.indexes.size(); ++i) {
        DT_INDEX& index = table.indexes[i];
        // Every index of a table lives in the one index file.
        index.name = index_file;
        index.page_size = table_page_size;
        index.one = 1;
        // Reset here because the steps below add to it; preparing a table twice must not double
        // the key length.
        index.key_length = 0;
        index.minus_one = -1;
        index.flags = static_cast<std::int16_t>(table.flags & ~4);
        // The first index alone carries the count of the others: with three indexes it gets 2.
        if (i == 0)
            index.further_indexes = static_cast<std::int16_t>(index_count - 1);
        if (index.duplicates)
            index.key_length = static_cast<std::int16_t>(index.key_length + 4);
        for (DT_MEMBER& member : index.members) {
            if (member.column < 0
                || static_cast<std::size_t>(member.column) >= table.columns.size())
                continue;
            // Index keys are built from the columns packed end to end, so a member lies at
            // the sum of the lengths of the columns before its own.
            int offset = 0;
            // With column lengths 4, 10 and 2, a member on column 2 gets offset 14. An index on
            // columns 0 and 2 has key length 6, or 10 when it allows duplicates.
            for (int c = 0; c < member.column; ++c)
                offset += table.columns[static_cast<std::size_t>(c)].length;
            const DT_COLUMN& column = table.columns[static_cast<std::size_t>(member.column)];
            member.offset = static_cast<std::int16_t>(offset);
            member.length = column.length;
            member.key_mode = static_cast<std::int16_t>(getmode(column.type));
            index.key_length = static_cast<std::int16_t>(index.key_length + column.length);
        }
    }
}

int prepare_one(
    DT_TABLE& table, std::string_view host, std::string_view directory, int a, int b, int c, int d)
{
    // These column changes must come before the lengths are summed and the offsets laid out below,
    // or both would describe the old sizes.
    if (table.name == "TOKEN") {
        if (table.columns.size() > 1)
            table.columns[1].length = 3;
        if (table.columns.size() > 2) {
            table.columns[2].type = COLUMN_LONG;
            table.columns[2].length = 4;
        }
    }

    if (KelIsHostLocal(host)) {
        table.host = "";
    } else {
        std::string_view name = host.substr(0, host_limit);
        // Keeps the part before the first dot; without a dot, find returns npos and the whole name
        // stays.
        table.host = name.substr(0, name.find('.'));
    }
    table.directory = directory.empty() ? current_directory().substr(0, directory_limit)
                                        : std::string(directory.substr(0, directory_limit));

    // A zero a sets bit 1, unlike the others, which are set by nonzero values. d overrides c: a=0,
    // b=1, c=1, d=0 gives 1+8+64 = 73, and with d=1 it is 1+8+128 = 137.
    int flags = 0;
    if (a == 0)
        flags |= 1;
    if (b != 0)
        flags |= 8;
    if (c != 0 && d == 0)
        flags |= 64;
    if (d != 0)
        flags |= 128;
    table.flags = static_cast<std::int16_t>(flags);

    table.data_file = lower_case(table.name.view()) + ".dat";
    table.page_size = table_page_size;
    table.datno = -1;
    // The plain sum of the column lengths, without the alignment gaps that record_size includes.
    table.total_length = 0;
    for (const DT_COLUMN& column : table.columns)
        table.total_length += column.length;
    lay_out_columns(table);
    prepare_indexes(table);
    return 0;
}

// Where a column lies in a record, when the record holds all of it.
std::span<std::byte> column_field(const DT_COLUMN& column, std::span<std::byte> record)
{
    // Negative values are refused before the casts, which would turn them into huge sizes. A
    // zero-length column also yields an empty span, so callers check the length to tell it from
    // one that does not fit.
    if (column.offset < 0 || column.length < 0
        || static_cast<std::size_t>(column.offset) + static_cast<std::size_t>(column.length)
            > record.size())
        return {};
    return record.subspan(
        static_cast<std::size_t>(column.offset), static_cast<std::size_t>(column.length));
}

const DT_TABLE& layout_of(const DT_TABLE& table)
{
    // One step is enough, because KelInitTableEx2 points companions at the base table itself, not
    // at their neighbour.
    return table.layout_base ? *table.layout_base : table;
}

} // namespace

void lay_out_columns(DT_TABLE& table)
{
    int offset = 0;
    for (DT_COLUMN& column : table.columns) {
        offset = align_it(offset, column.type);
        column.offset = static_cast<std::int16_t>(offset);
        offset += column.length;
    }
    // Pads the end for the columns' types as well, as a C struct is padded, so the size can exceed
    // the end of the last column.
    for (const DT_COLUMN& column : table.columns)
        offset = align_it(offset, column.type);
    table.record_size = static_cast<std::uint16_t>(offset);

    // Members of key_list get the aligned offset inside the record, whereas prepare_indexes gives
    // members of indexes their offset in the packed key.
    for (DT_INDEX& key : table.key_list) {
        for (DT_MEMBER& member : key.members) {
            if (member.column >= 0
                && static_cast<std::size_t>(member.column) < table.columns.size())
                member.offset = table.columns[static_cast<std::size_t>(member.column)].offset;
        }
    }
}

int KelInitTable(DT_TABLE& table, std::string_view host, std::string_view directory, int a, int b)
{
    return KelInitTableEx(table, host, directory, a, b, 0);
}

int KelInitTableEx(
    DT_TABLE& table, std::string_view host, std::string_view directory, int a, int b, int e)
{
    // The two zeros leave flags 64 and 128 clear.
    return KelInitTableEx2(table, host, directory, a, b, e, 0, 0);
}

int KelInitTableEx2(DT_TABLE& table, std::string_view host, std::string_view directory, int a,
    int b, int /*e*/, int c, int d)
{
    int result = prepare_one(table, host, directory, a, b, c, d);
    // The companions share the first table's record layout; each is prepared like a table
    // of its own, without the replica flags. A chain that loops back is a declaration error
    // and ends where it meets a table already prepared.
    const DT_TABLE* first = &table;
    DT_TABLE* previous = &table;
    // The comparison with first ends a chain that returns to its start; a loop further along is
    // ended by the count.
    for (int length = 1;
         previous->companion && previous->companion != first && length < table_registry_size;
         ++length) {
        DT_TABLE* companion = previous->companion;
        // In a chain A, B, C, both B and C get A as their base, or A's own base if it has one.
        companion->layout_base = previous->layout_base ? previous->layout_base : previous;
        result = prepare_one(*companion, host, directory, a, b, 0, 0);
        previous = companion;
    }
    return result;
}

DT_TABLE* KelGetTable(int number)
{
    if (number < 0 || number >= table_registry_size)
        return nullptr;
    return registry().places[static_cast<std::size_t>(number)];
}

int KelSetTable(int number, DT_TABLE* table)
{
    // A number out of range is ignored and still returns 0. Passing null empties the place.
    if (number >= 0 && number < table_registry_size)
        registry().places[static_cast<std::size_t>(number)] = table;
    return 0;
}

int KelGetDatno(std::string_view name)
{
    // Goes through places in number order, so the lowest number wins when two tables share a name.
    for (const DT_TABLE* table : registry().places) {
        if (table && table->name == name)
            return table->datno;
    }
    return -1;
}

DT_TABLE* find_open_table(std::string_view name)
{
    for (DT_TABLE* table : registry().places) {
        if (table && equal_ignoring_case(table->name.view(), name))
            return table;
    }
    return nullptr;
}

void table_registry_reset()
{
    registry() = TableRegistryState {};
}

int KelDTTABLE_SIZE(const DT_TABLE* table)
{
    if (!table)
        return 0;
    return layout_of(*table).record_size;
}

int KelTABLE_SIZE(int number)
{
    // Fixed tables are tried first: 10046 gives 44, the size of fol_t, without touching the
    // registry.
    if (const StaticTable* fixed = find_static_table(number))
        return fixed->size;
    if (number >= 0 && number < table_registry_size)
        return KelDTTABLE_SIZE(KelGetTable(number));
    return 0;
}

int kel_pack_field(PacketBuffer& buffer, std::span<std::byte> field, int type)
{
    // A one-byte character column goes raw, since the forced terminator would wipe out its only
    // byte.
    if (type == COLUMN_CHARS && field.size() >= 2) {
        // This writes into the caller's record, which is why the span is not const: text filling
        // the whole column loses its last byte.
        field.back() = std::byte {0};
        const char* text = reinterpret_cast<const char*>(field.data());
        return kel_pack_str(buffer, std::string_view(text, ::strnlen(text, field.size())));
    }
    return kel_pack(
        buffer, std::span(reinterpret_cast<const std::uint8_t*>(field.data()), field.size()));
}

void kel_unpack_field(PacketBuffer& buffer, std::span<std::byte> field, int type)
{
    if (type == COLUMN_CHARS && field.size() >= 2) {
        // Cleared first so that no old bytes remain after a shorter text.
        std::fill(field.begin(), field.end(), std::byte {0});
        kel_unpack_str(buffer, std::span(reinterpret_cast<char*>(field.data()), field.size()));
        return;
    }
    kel_unpack(buffer, reinterpret_cast<std::uint8_t*>(field.data()), field.size());
    if (buffer.trace())
        KelParseLog(
            buffer, "%s", KelGetSimple(field, type, static_cast<int>(field.size())).c_str());
}

int kel_pack_record(PacketBuffer& buffer, int table, std::span<std::byte> record)
{
    const DT_TABLE* descriptor = KelGetTable(table);
    // A number without a table packs nothing and gives 1, the same value as a successful send.
    if (!descriptor)
        return 1;
    return kel_pack_record(buffer, *descriptor, record);
}

void kel_unpack_record(PacketBuffer& buffer, int table, std::span<std::byte> record)
{
    if (const DT_TABLE* descriptor = KelGetTable(table))
        kel_unpack_record(buffer, *descriptor, record);
}

int kel_pack_record(PacketBuffer& buffer, const DT_TABLE& table, std::span<std::byte> record)
{
    PacketItemScope item(buffer);
    int sent = 1;
    for (const DT_COLUMN& column : layout_of(table).columns) {
        const std::span<std::byte> field = column_field(column, record);
        // A column that does not fit in the record is passed over, so the span should cover the
        // full KelDTTABLE_SIZE to keep both ends in step.
        if (field.empty() && column.length != 0)
            continue;
        sent &= kel_pack_field(buffer, field, column.type);
    }
    return sent;
}

void kel_unpack_record(PacketBuffer& buffer, const DT_TABLE& table, std::span<std::byte> record)
{
    // Applies the same skip rule as the packer, because the values carry no column number and are
    // matched by order alone.
    for (const DT_COLUMN& column : layout_of(table).columns) {
        const std::span<std::byte> field = column_field(column, record);
        if (field.empty() && column.length != 0)
            continue;
        kel_unpack_field(buffer, field, column.type);
    }
}
