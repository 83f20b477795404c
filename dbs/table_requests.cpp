// The table requests: open, create, delete, rebuild and close of a table's engine file set,
// and the table registry kept in step with them.
#include "dbs/dbs_interface.h"
#include "dbs/descriptor_state.h"
#include "dbs/engine_binding.h"
#include "dbs/engine_frame.h"
#include "dbs/replica_guard.h"
#include "dbs/spi_error.h"
#include "dbs/table_checks.h"
#include "dbs/table_files.h"
#include "dbs/token_requests.h"

namespace {

constexpr int open_mode_single_file = 1;

int index_count(const DT_TABLE& table)
{
    return static_cast<int>(table.indexes.size());
}

// A table takes the data file's number and one more for each index: with 2 indexes at 100 it fills
// 100, 101 and 102. The run stops at the first number already taken, which keeps its present
// entry.
void register_table(DT_TABLE& table)
{
    for (int i = 0; i <= index_count(table); ++i) {
        if (KelGetTable(table.datno + i))
            break;
        KelSetTable(table.datno + i, &table);
    }
}

// The range comes from the table itself, so datno and the index count must still be those it was
// registered with.
void unregister_table(const DT_TABLE& table)
{
    for (int i = 0; i <= index_count(table); ++i)
        KelSetTable(table.datno + i, nullptr);
}

// The base descriptor opened in the table's place; the table takes its number, so that the
// number the caller gets back names what is registered.
ErrorWord open_base_instead(DT_TABLE& table, ErrorWord mismatch)
{
    if (!table.companion)
        return mismatch;
    // The base goes through the full open, with its own guard, checks and registration, and may in
    // turn fall back to its own companion. If it fails, its error replaces the mismatch.
    const ErrorWord error = DbsTableOpen(table.companion);
    if (error == 0)
        table.datno = table.companion->datno;
    return error;
}

ErrorWord open_file_set(DT_TABLE& table)
{
    IFIL set;
    if (ErrorWord refused = file_set_of(table, table.datno, set))
        return refused;
    const int answer = engine_binding::open_file_set(set);
    if (answer != 0) {
        // The dump comes before any further engine call, so that it shows the codes of this
        // failure.
        dump_table_failure(table, set, __LINE__);
        return engine_failure(answer == 14 || answer == 15 ? 112 : 108);
    }
    // The engine may have chosen the number, and check_record_length asks by datno, so datno is
    // set before the comparison.
    table.datno = set.assigned_file;
    if (ErrorWord mismatch = check_record_length(table)) {
        engine_binding::close_file_set(set);
        return open_base_instead(table, mismatch);
    }
    return 0;
}

ErrorWord open_single_file(DT_TABLE& table)
{
    // data_file_path joins the names as they stand, so they have to be expanded in the descriptor
    // first.
    expand_table_location(table);
    const std::string path = data_file_path(table);
    if (ErrorWord refused = check_table(table, path))
        return refused;
    int number = table.datno;
    const std::optional<std::string> root = data_root_holding(path);
    if (!root)
        return check_table_path(path);
    if (engine_binding::open_file(number, path, open_mode_single_file, *root) != 0)
        return engine_failure(108);
    // datno changes only once the file is open; a refused or failed open leaves it alone.
    table.datno = number;
    if (ErrorWord mismatch = check_record_length(table)) {
        engine_binding::close_file(number);
        return open_base_instead(table, mismatch);
    }
    return 0;
}

} // namespace

extern "C" ErrorWord DbsTableOpen(DT_TABLE* table)
{
    if (!table)
        return spi_fail(1, "DbsTableOpen: table_p==NULL");
    if (ErrorWord refused = open_guard(*table))
        return refused;
    // The token requests take the table named "TOKEN" as their token table.
    if (table->name == std::string_view("TOKEN")) {
        if (const std::string fault = token_table_fault(*table); !fault.empty())
            return spi_fail_text(1, fault);
    }
    const ErrorWord error
        = index_count(*table) > 0 ? open_file_set(*table) : open_single_file(*table);
    if (error != 0)
        return error;
    // After a base descriptor was opened in its place, the base is what is registered.
    if (!KelGetTable(table->datno) || KelGetTable(table->datno) == table)
        register_table(*table);
    return 0;
}

extern "C" ErrorWord DbsTableCreate(DT_TABLE* table)
{
    if (!table)
        return spi_fail(1, "DbsTableCreate: table_p==NULL");
    // Passing -1 lets the engine pick a number and also leaves the table's datno at -1. Creation
    // neither registers the table nor keeps it open; DbsTableOpen does both.
    IFIL set;
    if (ErrorWord refused = file_set_of(*table, -1, set))
        return refused;
    if (engine_binding::create_file_set(set) != 0 || engine_binding::close_file_set(set) != 0)
        return engine_failure(103);
    // The new file set is opened and closed once more as proof that it can be used, again under a
    // number the engine chooses.
    set.data_file = -1;
    if (engine_binding::open_file_set(set) != 0 || engine_binding::close_file_set(set) != 0)
        return engine_failure(103);
    return 0;
}

extern "C" ErrorWord DbsTableDelete(int number)
{
    if (ErrorWord refused = _DbsCheckWritable(static_cast<std::int16_t>(number), nullptr))
        return refused;
    DT_TABLE* table = KelGetTable(number);
    if (!table)
        return spi_fail(1);
    if (engine_binding::delete_file(table->datno) != 0)
        return engine_failure(109);
    // The data file goes first. One further delete, at the first index's number, covers the index
    // side however many indexes there are. The registry entries are cleared only after the deletes
    // succeed.
    if (index_count(*table) > 0 && engine_binding::delete_file(table->datno + 1) != 0)
        return engine_failure(109);
    unregister_table(*table);
    return 0;
}

extern "C" ErrorWord DbsTableRebuild(DT_TABLE* table, int flag)
{
    if (!table)
        return spi_fail(1, "DbsTableRebuild: table_p==NULL");
    IFIL set;
    if (ErrorWord refused = file_set_of(*table, -1, set))
        return refused;
    // With flag 0 the files are tried first, and a set that opens with the right record length is
    // not rebuilt but answered with 269. On a length mismatch the companion is rebuilt instead, if
    // there is one. Any other flag goes straight to the rebuild.
    if (flag == 0) {
        const int answer = engine_binding::open_file_set(set);
        if (answer == 0) {
            table->datno = set.assigned_file;
            const ErrorWord mismatch = check_record_length(*table);
            engine_binding::close_file_set(set);
            if (mismatch)
                return table->companion ? DbsTableRebuild(table->companion, flag) : mismatch;
            return spi_fail(269);
        }
        // Answers 12, 14 and 15 lead on to the rebuild; any other failure to open ends the request
        // with 108.
        if (answer != 12 && answer != 14 && answer != 15) {
            dump_table_failure(*table, set, __LINE__);
            return engine_failure(108);
        }
        set.data_file = -1;
    }
    if (engine_binding::rebuild_file_set(set) != 0) {
        dump_table_failure(*table, set, __LINE__);
        return engine_failure(111);
    }
    return 0;
}

extern "C" ErrorWord DbsTableClose(int number)
{
    // With the engine stopped, closing counts as done and the registry is left as it is.
    if (!engine_running())
        return 0;
    DT_TABLE* table = KelGetTable(number);
    if (!table)
        return spi_fail(1);
    IFIL set;
    // The set from the open is not kept, so it is built again from the descriptor, checks
    // included. It uses the table's datno, since the number passed in may be that of an index. On
    // failure the table stays registered.
    if (file_set_of(*table, table->datno, set) != 0 || engine_binding::close_file_set(set) != 0)
        return engine_failure(102);
    unregister_table(*table);
    return 0;
}
