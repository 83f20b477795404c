// Test support: user tables made directly on the engine and registered as the frame
// registers open tables, so that request bodies can be called as the host calls them.
#pragma once

#include "api/core/wire/column_types.h"
#include "api/core/wire/user_tables.h"
#include "dbs/connections.h"
#include "dbs/descriptor_state.h"
#include "dbs/engine_binding.h"
#include "dbs/replica_guard.h"
#include "dbs/spi_error.h"
#include "dbs/token_requests.h"
#include "dbs/trap.h"

#include "testing/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Test tables are built straight on the engine, without the frame that normally registers them.
// make_table turns column and index specs into a descriptor, lets KelInitTable complete it,
// creates the files from the completed lengths and offsets, and registers the descriptor under the
// data-file number and the index numbers after it. The fixture keeps each descriptor for the
// length of the test, because the registry is handed its address. A Record takes its size from a
// table number, so the table has to be made first. The engine, registry and error state are shared
// by the whole process and are therefore reset around each test.
struct ColumnSpec {
    const char* name;
    int type;
    int length;
};

// An index by column numbers.
struct IndexSpec {
    std::vector<int> columns;
    bool duplicates = false;
};

// Keeps a descriptor in one heap object with the arrays assigned into it, so that the address
// given to KelSetTable stays the same while the fixture's list of tables grows.
struct OwnedTable {
    std::vector<DT_COLUMN> columns;
    std::vector<std::vector<DT_MEMBER>> members;
    std::vector<DT_INDEX> indexes;
    // Filled only for a table with a token descriptor: one member, naming the token column, in the
    // single entry of key_list.
    std::vector<DT_MEMBER> key_members;
    std::vector<DT_INDEX> key_list;
    DT_TABLE table;
};

inline void reset_request_state()
{
    engine_binding_reset();
    connections_reset();
    table_registry_reset();
    descriptor_state_reset();
    spi_error_reset();
    trap_reset();
    token_requests_reset();
    replica_guard_reset();
}

class RequestTables : public ::testing::Test {
protected:
    // A derived fixture must call this before it makes tables, since create_file_set needs the
    // engine that INTISAM starts.
    void SetUp() override
    {
        reset_request_state();
        ASSERT_EQ(INTISAM(32, 2531, 16), 0);
    }
    // Runs before the fixture's members are destroyed, so the registry is reset while the
    // descriptors it points to and the directory still exist.
    void TearDown() override { reset_request_state(); }

    // Creates and registers a table; token_field >= 0 gives it a token descriptor. Returns
    // its data-file number.
    int make_table(const char* name, std::vector<ColumnSpec> columns,
        std::vector<IndexSpec> indexes, int token_field = -1, int flags = 0)
    {
        auto owned = std::make_unique<OwnedTable>();
        for (const ColumnSpec& spec : columns) {
            DT_COLUMN column;
            column.name = spec.name;
            column.type = static_cast<std::int16_t>(spec.type);
            column.length = static_cast<std::int16_t>(spec.length);
            owned->columns.push_back(column);
        }
        // Both lists get their full size here because the loop fills entry i of each by subscript.
        owned->members.resize(indexes.size());
        owned->indexes.resize(indexes.size());
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            for (int c : indexes[i].columns) {
                DT_MEMBER member;
                member.column = static_cast<std::int16_t>(c);
                owned->members[i].push_back(member);
            }
            owned->indexes[i].duplicates = indexes[i].duplicates ? 1 : 0;
            // Assigned only once the member list is complete; columns added to the list afterwards
            // would not be covered.
            owned->indexes[i].members = owned->members[i];
        }
        DT_TABLE& table = owned->table;
        table.name = name;
        table.columns = owned->columns;
        table.indexes = owned->indexes;
        if (token_field >= 0) {
            DT_MEMBER member;
            member.column = static_cast<std::int16_t>(token_field);
            owned->key_members.push_back(member);
            owned->key_list.resize(1);
            owned->key_list[0].members = owned->key_members;
            table.key_list = owned->key_list;
        }
        // Nothing above sets total_length, the key lengths or the member offsets that are read
        // below, so this call has to come before the file set is described.
        KelInitTable(table, "", dir.str(), 0, 0);
        // The caller's flags are added to those already present, and before data_mode is taken
        // from them, so a 0x4 passed in reaches the file set too.
        table.flags = static_cast<std::int16_t>(table.flags | flags);

        IFIL set;
        // The count of tables made so far keeps file names apart even for equal table names: DOCS
        // made first becomes DOCS0, TOKEN made next becomes TOKEN1.
        set.path = dir.str(std::string(name) + std::to_string(tables.size()));
        set.record_length = table.total_length;
        set.data_mode = table.flags & 0x4;
        for (const DT_INDEX& index : table.indexes) {
            isam::IndexDef def;
            def.key_length = index.key_length;
            def.duplicates = index.duplicates;
            for (const DT_MEMBER& member : index.members)
                def.segments.push_back({member.offset, member.length, member.key_mode});
            set.indexes.push_back(def);
        }
        // An ASSERT macro returns without a value and cannot be used in a function returning int,
        // so a failure is recorded here and the function goes on.
        EXPECT_EQ(engine_binding::create_file_set(set), 0);
        table.datno = set.assigned_file;
        // The bound is inclusive because the data file takes a number as well: with one index and
        // data file 5, numbers 5 and 6 both lead to this descriptor. Tests rely on this when they
        // pass table + 1 for the first index.
        for (std::size_t i = 0; i <= table.indexes.size(); ++i)
            KelSetTable(table.datno + static_cast<int>(i), &table);
        // Only the pointer moves; the descriptor stays where it is, so the registered address and
        // the reference used in the return remain valid.
        tables.push_back(std::move(owned));
        return table.datno;
    }

    TempDir dir;
    std::vector<std::unique_ptr<OwnedTable>> tables;
};

// A fixed-size record in the caller's layout with helpers to set and read its fields.
class Record {
public:
    explicit Record(int table)
        : bytes_(static_cast<std::size_t>(KelTABLE_SIZE(table)), '\0')
    {
    }
    void* data() { return bytes_.data(); }
    std::string& bytes() { return bytes_; }
    // Clears the whole field first, so a shorter text leaves no remains of an earlier one: "alpha"
    // in a field of 20 is followed by 15 zero bytes.
    void set_text(int offset, std::string_view text, int width)
    {
        std::memset(bytes_.data() + offset, 0, static_cast<std::size_t>(width));
        std::memcpy(bytes_.data() + offset, text.data(), text.size());
    }
    // Ends at the first zero byte or at the field's width, so a text that fills its field needs no
    // terminator.
    std::string text(int offset, int width) const
    {
        const char* start = bytes_.data() + offset;
        return std::string(start, ::strnlen(start, static_cast<std::size_t>(width)));
    }
    void set_long(int offset, std::int32_t value)
    {
        // Copied bytewise because an offset in the record need not be aligned for a 4-byte
        // integer.
        std::memcpy(bytes_.data() + offset, &value, 4);
    }
    std::int32_t long_at(int offset) const
    {
        std::int32_t value = 0;
        std::memcpy(&value, bytes_.data() + offset, 4);
        return value;
    }

private:
    std::string bytes_;
};
