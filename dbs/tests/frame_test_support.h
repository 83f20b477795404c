// Shared by the database-interface tests: a clean library state around each test with the
// engine started under an instance of this process's own and a data root in a temporary
// folder, and table descriptors declared as a client declares them.
#pragma once

#include "api/core/wire/column_types.h"
#include "api/core/wire/user_tables.h"
#include "base/env_overlay.h"
#include "dbs/connections.h"
#include "dbs/dbs_interface.h"
#include "dbs/descriptor_state.h"
#include "dbs/engine_binding.h"
#include "dbs/engine_frame.h"
#include "dbs/replica_guard.h"
#include "dbs/spi_error.h"
#include "dbs/trap.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

inline void reset_database_interface()
{
    connections_reset();
    engine_frame_reset();
    descriptor_state_reset();
    replica_guard_reset();
    spi_error_reset();
    trap_reset();
    table_registry_reset();
    env_overlay_reset();
}

inline std::uint32_t number_of(ErrorWord word)
{
    return word >> 16;
}

// A table of parts: name (chars 10), count (long 4), note (chars 20), with the given number
// of indexes, index i over column i % 3.
struct PartsTable {
    std::vector<DT_COLUMN> columns {
        {"name", 0, 0, COLUMN_CHARS, 10, {}},
        {"count", 0, 0, COLUMN_SERVER_LONG, 4, {}},
        {"note", 0, 0, COLUMN_CHARS, 20, {}},
    };
    std::vector<DT_MEMBER> members;
    std::vector<DT_INDEX> indexes;
    DT_TABLE table;

    explicit PartsTable(const std::string& directory, int index_count = 1, bool shareable = true,
        const std::string& name = "Parts")
    {
        members.resize(static_cast<std::size_t>(index_count));
        indexes.resize(static_cast<std::size_t>(index_count));
        for (int i = 0; i < index_count; ++i) {
            members[static_cast<std::size_t>(i)].column = static_cast<std::int16_t>(i % 3);
            indexes[static_cast<std::size_t>(i)].members
                = std::span(&members[static_cast<std::size_t>(i)], 1);
            indexes[static_cast<std::size_t>(i)].duplicates = 1;
        }
        table.name = name;
        table.columns = columns;
        table.indexes = indexes;
        KelInitTable(table, "", directory, shareable ? 0 : 1, 0);
    }
    PartsTable(const PartsTable&) = delete;
};

class DatabaseInterface : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_database_interface();
        static int run = 0;
        zun_putenv(
            "CT_REGID=dbs-tests-" + std::to_string(::getpid()) + "-" + std::to_string(++run));
        zun_putenv("DBSVR_DATA_ROOTS=" + dir.str());
        ASSERT_EQ(_DbsServerInit(), 0u);
        ASSERT_TRUE(engine_running());
    }
    void TearDown() override
    {
        DbsServerStop();
        reset_database_interface();
    }

    // Creates the table's files.
    void create(PartsTable& parts) { ASSERT_EQ(DbsTableCreate(&parts.table), 0u); }

    DbsUser* connect()
    {
        DbsUser* user = nullptr;
        EXPECT_EQ(_DbsUserOpen(&user), 0u);
        users.push_back(user);
        return user;
    }

    // Opens the table for the user under the number asked for; the error word.
    static ErrorWord open(DbsUser* user, PartsTable& parts, int asked = -1)
    {
        parts.table.datno = asked;
        DT_TABLE* pointer = &parts.table;
        return _DbsUserTableOpen(user, &pointer);
    }

    TempDir dir;
    std::vector<DbsUser*> users;
};
