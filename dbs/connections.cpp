/*
 * Gives each client connection its own table numbers over open tables that the whole process
 * shares. A number leads through the connection's map to a view, and the view to the shared
 * descriptor. Opening a table finds or creates the shared one, reserves a run of numbers and adds
 * a view; closing the last view closes the shared table too. Around a request, the switch selects
 * the token query and instance, restore puts the view's record, position and write flag into the
 * shared table, and save takes the position back. Everything hangs on one process-wide state,
 * which relies on requests running one at a time.
 */
#include "dbs/connections.h"

#include "base/env_overlay.h"
#include "dbs/descriptor_state.h"
#include "dbs/engine_binding.h"
#include "dbs/replica_guard.h"
#include "dbs/spi_error.h"
#include "dbs/table_copy.h"
#include "dbs/table_files.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

// One connection's view of a shared table.
struct DbsTableView {
    DT_TABLE* shared = nullptr;
    std::uint32_t saved_position = 0;
    // After a restore the shared table's record buffer points straight at this storage, so it must
    // not be resized while the view lives.
    std::vector<char> buffer;
    std::uint32_t flags = 0;
};

namespace {

constexpr int slot_growth = 50;
constexpr int map_growth = 30;
constexpr int highest_number = table_registry_size - 1;
constexpr std::int16_t shareable = 0x1;
constexpr std::uint32_t writable_on_replica = 0x80;

// A DbsUser with the storage its pointers designate.
struct UserRecord {
    DbsUser user {};
    std::vector<DbsTableView*> map;
    std::vector<std::int16_t> offsets;
    std::vector<std::unique_ptr<DbsTableView>> views;

    // The two vectors keep equal length, so an index valid for one is valid for the other. Growing
    // can move their storage, which is why the raw pointers in user are refreshed each time.
    void grow_map(std::size_t size)
    {
        if (size <= map.size())
            return;
        map.resize(size, nullptr);
        offsets.resize(size, 0);
        user.map_capacity = static_cast<int>(size);
        user.table_map = map.data();
        user.index_offsets = offsets.data();
    }
};

struct ConnectionState {
    int open_connections = 0;
    unsigned requests = 0;
    // Records are held by pointer so that the DbsUser address given to the host stays good when
    // this vector grows. A null slot is free for reuse.
    std::vector<std::unique_ptr<UserRecord>> slots;
    // The shared tables the library opened, by the descriptor registered for each.
    std::map<const DT_TABLE*, std::unique_ptr<TableCopy>> shared_tables;
    DbsTokenQuery own_query {};
    DbsTokenQuery* current_query = nullptr;
};

ConnectionState& connections()
{
    static ConnectionState state;
    return state;
}

std::int64_t now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The record behind a pointer the host hands back; null for one the library did not make.
UserRecord* record_of(DbsUser* user)
{
    if (!user)
        return nullptr;
    auto& slots = connections().slots;
    if (user->slot < 0 || static_cast<std::size_t>(user->slot) >= slots.size())
        return nullptr;
    UserRecord* record = slots[static_cast<std::size_t>(user->slot)].get();
    // A slot number alone proves nothing: the address must match as well, so a copy of a DbsUser
    // is not accepted in place of the original.
    return record && &record->user == user ? record : nullptr;
}

// Most callers also answer this for a non-null pointer that record_of does not recognise;
// _DbsUserClose reports that case with its own text.
ErrorWord null_user(const char* function)
{
    return spi_fail_text(1, std::string(function) + ": user_p==NULL");
}

DbsTableView* view_at(const UserRecord& record, int number)
{
    if (number < 0 || static_cast<std::size_t>(number) >= record.map.size())
        return nullptr;
    return record.map[static_cast<std::size_t>(number)];
}

int index_count(const DT_TABLE& table)
{
    return static_cast<int>(table.indexes.size());
}

// The checks shared by GetDatno and Restore: the view at the number, or an error.
ErrorWord checked_view(DbsUser* user, int number, const char* function, DbsTableView*& view)
{
    UserRecord* record = record_of(user);
    if (!record)
        return null_user(function);
    const std::string name(function);
    if (number < 0 || number > highest_number) {
        const char* what = name == "_DbsUserRestore" ? "user_datno" : "datno";
        return spi_fail_text(1, name + ": " + what + "=" + std::to_string(number));
    }
    view = view_at(*record, number);
    if (!view)
        return spi_fail_text(1, name + ": table_info_p==NULL");
    if (!view->shared)
        return spi_fail_text(1, name + ": table_p==NULL");
    return 0;
}

// Empties the map entries of the view and frees it; the shared descriptor stops using its
// buffer.
void drop_view(UserRecord& record, DbsTableView* view)
{
    std::replace(record.map.begin(), record.map.end(), view, static_cast<DbsTableView*>(nullptr));
    // Has to precede the erase: descriptors are matched by the buffer's address, and freeing the
    // view first would leave their spans on freed memory.
    drop_record_buffer(view->buffer);
    std::erase_if(record.views, [view](const auto& owned) { return owned.get() == view; });
}

// Frees the library's copy of a shared table that is no longer open.
void forget_shared(const DT_TABLE* shared)
{
    auto& tables = connections().shared_tables;
    const auto found = tables.find(shared);
    if (found == tables.end())
        return;
    // State is keyed by descriptor address. Left behind, it would be inherited by a later
    // descriptor that happened to be allocated at the same address.
    for (DT_TABLE* descriptor : found->second->descriptors())
        forget_descriptor_state(*descriptor);
    tables.erase(found);
}

// The registered table whose files are those of the descriptor; null when none.
DT_TABLE* find_shared(const DT_TABLE& table)
{
    for (int number = 0; number <= highest_number; ++number) {
        DT_TABLE* open = KelGetTable(number);
        if (open && same_location_name(open->directory.view(), table.directory.view())
            && same_location_name(open->data_file.view(), table.data_file.view()))
            return open;
    }
    return nullptr;
}

// Opens the caller's table as a new shared table of the library's own.
ErrorWord open_shared(const DT_TABLE& caller, DT_TABLE*& shared)
{
    auto copy = std::make_unique<TableCopy>(caller);
    DT_TABLE& table = copy->table();
    const std::int16_t flags = table.flags;
    // The copy is opened without the shareable bit, in the table and in its indexes, so the
    // original flags are kept aside for the sharing test in _DbsUserTableOpen.
    table.flags = static_cast<std::int16_t>(table.flags & ~shareable);
    // A number the caller asked for belongs to its connection's map, not to the registry; the
    // shared number is read back after the open.
    table.datno = -1;
    for (DT_INDEX& index : table.indexes)
        index.flags = static_cast<std::int16_t>(index.flags & ~shareable);
    if (ErrorWord error = DbsTableOpen(&table)) {
        for (DT_TABLE* descriptor : copy->descriptors())
            forget_descriptor_state(*descriptor);
        return error;
    }
    shared = KelGetTable(table.datno);
    if (!shared || !copy->holds(shared)) {
        // Another table sits at the number: the registry is out of step.
        DbsTableClose(table.datno);
        return spi_fail(1, "_DbsUserTableOpen: registry out of step");
    }
    descriptor_state(*shared).saved_flags = flags;
    connections().shared_tables[shared] = std::move(copy);
    return 0;
}

// The connection number for a table of k indexes: the number asked for, or the lowest free
// run; -1 when there is none. The map grows by map_growth entries at a time, and only when
// the run does not fit into it.
int connection_number(UserRecord& record, int asked, int k)
{
    const auto free_run = [&](int n) {
        // A table with k indexes takes k + 1 numbers, the data file first. Numbers past the end of
        // the map count as free, since view_at gives null for them.
        for (int i = n; i <= n + k; ++i) {
            if (view_at(record, i))
                return false;
        }
        return true;
    };
    if (asked >= 0) {
        if (asked + k > highest_number || !free_run(asked))
            return -1;
        // With an empty map, asked 5 and k 2 need entries 5 to 7 and the map grows to 35; with k
        // 40 it grows to 46, because the usual step would be too short.
        if (static_cast<std::size_t>(asked + k) >= record.map.size())
            record.grow_map(static_cast<std::size_t>(std::max(asked + map_growth, asked + k + 1)));
        return asked;
    }
    for (int n = 0; n + k <= highest_number; ++n) {
        // Growing first guarantees that the returned run lies inside the map, so the caller can
        // write it directly. With 0 to 2 taken, a table with one index gets 3 and occupies 3 and
        // 4.
        while (static_cast<std::size_t>(n + k) >= record.map.size())
            record.grow_map(record.map.size() + map_growth);
        if (free_run(n))
            return n;
    }
    return -1;
}

} // namespace

DbsTokenQuery& current_token_query()
{
    ConnectionState& state = connections();
    return state.current_query ? *state.current_query : state.own_query;
}

std::vector<const DbsUser*> open_connections()
{
    std::vector<const DbsUser*> users;
    for (const auto& record : connections().slots)
        if (record)
            users.push_back(&record->user);
    return users;
}

std::uint32_t view_flags(const DbsTableView* view)
{
    return view ? view->flags : 0;
}

const DT_TABLE* view_table(const DbsTableView* view)
{
    return view ? view->shared : nullptr;
}

int open_connection_count()
{
    return connections().open_connections;
}

unsigned request_count()
{
    return connections().requests;
}

// Destroys the records and table copies without going through the close calls; no DbsUser or view
// pointer handed out before may be used afterwards.
void connections_reset()
{
    connections() = ConnectionState {};
}

extern "C" ErrorWord _DbsUserOpen(DbsUser** user)
{
    if (!user)
        return null_user("_DbsUserOpen");
    ConnectionState& state = connections();
    // With 50 of 50 slots in use, the vector becomes 100 long and the search below gives the
    // newcomer slot 50.
    if (state.open_connections >= static_cast<int>(state.slots.size()))
        state.slots.resize(state.slots.size() + slot_growth);
    ++state.open_connections;
    const auto empty = std::find(state.slots.begin(), state.slots.end(), nullptr);
    auto record = std::make_unique<UserRecord>();
    record->user.slot = static_cast<int>(empty - state.slots.begin());
    record->user.request_count = 1;
    record->user.connect_time = now();
    record->user.last_request_time = record->user.connect_time;
    record->user.instance = -1;
    ++state.requests;
    *user = &record->user;
    *empty = std::move(record);
    return 0;
}

extern "C" ErrorWord _DbsUserClose(DbsUser* user)
{
    if (!user)
        return null_user("_DbsUserClose");
    UserRecord* record = record_of(user);
    if (!record)
        return spi_fail(1, "_DbsUserClose: unknown user");
    ConnectionState& state = connections();
    if (--state.open_connections < 0) {
        state.open_connections = 0;
        return spi_fail(1);
    }
    // A run starts with its data file's number, so the ascending loop meets that one first.
    // Closing it empties the whole run, and the index numbers that follow are skipped as null.
    for (std::size_t number = 0; number < record->map.size(); ++number) {
        if (!record->map[number])
            continue;
        if (ErrorWord error = _DbsUserTableClose(user, static_cast<std::int16_t>(number)))
            return error;
    }
    // The query is part of the record freed below; after this, current_token_query falls back to
    // the module's own query.
    if (state.current_query == &user->query)
        state.current_query = nullptr;
    state.slots[static_cast<std::size_t>(user->slot)].reset();
    return 0;
}

extern "C" ErrorWord _DbsUserSwitch(DbsUser* user)
{
    if (!record_of(user))
        return null_user("_DbsUserSwitch");
    ConnectionState& state = connections();
    ++state.requests;
    ++user->request_count;
    user->last_request_time = now();
    state.current_query = &user->query;
    fill_env_vars_set_instance(user->instance);
    return 0;
}

extern "C" ErrorWord _DbsUserTableOpen(DbsUser* user, DT_TABLE** table)
{
    UserRecord* record = record_of(user);
    if (!record)
        return null_user("_DbsUserTableOpen");
    if (!table || !*table)
        return spi_fail(1, "_DbsUserTableOpen: table_p==NULL");
    DT_TABLE& caller = **table;
    if (ErrorWord refused = open_guard(caller))
        return refused;
    const int asked = caller.datno;
    if (asked < -1)
        return spi_fail_text(1, "_DbsUserTableOpen: datno=" + std::to_string(asked));
    expand_table_location(caller);
    if (ErrorWord refused = check_table(caller, engine_file_path(caller)))
        return refused;

    DT_TABLE* shared = find_shared(caller);
    bool opened_here = false;
    if (shared) {
        const DescriptorState* kept = find_descriptor_state(*shared);
        // Another view is allowed only if the flags at the first open and the caller's flags both
        // carry the shareable bit. The saved flags are tested because open_shared clears the bit
        // in the live ones; a table without kept state is refused.
        if (!kept || (kept->saved_flags & shareable) == 0 || (caller.flags & shareable) == 0)
            return spi_fail(108, nullptr, 0, 12);
    } else {
        if (ErrorWord error = open_shared(caller, shared))
            return error;
        opened_here = true;
    }

    const int k = index_count(*shared);
    const int number = connection_number(*record, asked, k);
    if (number < 0) {
        // Only a table opened by this very call is closed again; one found in the registry is
        // still in use elsewhere. The copy is freed only once the close has succeeded.
        if (opened_here && DbsTableClose(shared->datno) == 0)
            forget_shared(shared);
        return spi_fail_text(1, "_DbsUserTableOpen: no free numbers at " + std::to_string(asked));
    }
    caller.datno = number;
    auto view = std::make_unique<DbsTableView>();
    view->shared = shared;
    view->buffer.assign(static_cast<std::size_t>(std::max(shared->total_length, 0)), '\0');
    view->flags = static_cast<std::uint32_t>(caller.flags) & writable_on_replica;
    // For a table with two indexes at number 5, entries 5, 6 and 7 all lead to this one view, with
    // offsets 0, 1 and 2.
    for (int i = 0; i <= k; ++i) {
        record->map[static_cast<std::size_t>(number + i)] = view.get();
        record->offsets[static_cast<std::size_t>(number + i)] = static_cast<std::int16_t>(i);
    }
    record->views.push_back(std::move(view));
    // Counts opens rather than connections: one connection that opens the same table twice holds
    // two views in two runs.
    ++descriptor_state(*shared).view_count;
    return 0;
}

extern "C" ErrorWord _DbsUserTableClose(DbsUser* user, std::int16_t number)
{
    UserRecord* record = record_of(user);
    if (!record)
        return null_user("_DbsUserTableClose");
    DbsTableView* view = view_at(*record, number);
    // Only the data file's number closes a table; an index number is refused. The view test comes
    // first because it also keeps the number within the offsets.
    if (!view || record->offsets[static_cast<std::size_t>(number)] != 0)
        return spi_fail_text(1, "_DbsUserTableClose: no table at " + std::to_string(number));
    DT_TABLE* shared = view->shared;
    drop_view(*record, view);
    DescriptorState& kept = descriptor_state(*shared);
    if (--kept.view_count > 0)
        return 0;
    if (ErrorWord error = DbsTableClose(shared->datno))
        return error;
    // The descriptor lives in the copy freed here, so shared must not be used after this.
    forget_shared(shared);
    return 0;
}

extern "C" ErrorWord _DbsUserTableDelete(DbsUser* user, std::int16_t number)
{
    UserRecord* record = record_of(user);
    if (!record)
        return null_user("_DbsUserTableDelete");
    DbsTableView* view = view_at(*record, number);
    if (!view || record->offsets[static_cast<std::size_t>(number)] != 0)
        return spi_fail(1);
    DT_TABLE* shared = view->shared;
    DescriptorState& kept = descriptor_state(*shared);
    // Other connections' views would be left on a table that is gone.
    if (kept.view_count > 1)
        return spi_fail_text(1, "_DbsUserTableDelete: table in use by another connection");
    drop_view(*record, view);
    --kept.view_count;
    if (ErrorWord error = DbsTableDelete(shared->datno))
        return error;
    forget_shared(shared);
    return 0;
}

extern "C" ErrorWord _DbsUserGetDatno(DbsUser* user, std::int16_t* number)
{
    if (!number)
        return spi_fail(1, "_DbsUserGetDatno: datno==NULL");
    DbsTableView* view = nullptr;
    if (ErrorWord error = checked_view(user, *number, "_DbsUserGetDatno", view))
        return error;
    // With connection numbers 5 to 7 over a shared table at 40, number 7 has offset 2 and becomes
    // 42.
    const UserRecord* record = record_of(user);
    *number = static_cast<std::int16_t>(
        view->shared->datno + record->offsets[static_cast<std::size_t>(*number)]);
    return 0;
}

extern "C" ErrorWord _DbsUserRestore(DbsUser* user, std::int16_t number)
{
    DbsTableView* view = nullptr;
    if (ErrorWord error = checked_view(user, number, "_DbsUserRestore", view))
        return error;
    DT_TABLE& shared = *view->shared;
    DescriptorState& kept = descriptor_state(shared);
    // The descriptor borrows the view's buffer instead of copying it, so changes made through it
    // land in the view and _DbsUserSave has only the position left to store.
    kept.record_buffer = view->buffer;
    engine_binding::set_current_record(shared.datno, view->saved_position,
        std::string_view(view->buffer.data(), view->buffer.size()));
    // Replaces just the 0x80 bit and leaves the others alone: shared flags 0x84 with a view that
    // lacks the bit become 0x04.
    shared.flags
        = static_cast<std::int16_t>((shared.flags & ~static_cast<std::int16_t>(writable_on_replica))
            | static_cast<std::int16_t>(view->flags & writable_on_replica));
    return 0;
}

extern "C" ErrorWord _DbsUserSave(DbsUser* user, std::int16_t number)
{
    UserRecord* record = record_of(user);
    if (!record)
        return null_user("_DbsUserSave");
    DbsTableView* view = view_at(*record, number);
    // An empty number counts as success, so saving after the table at that number was closed is no
    // error.
    if (!view)
        return 0;
    if (!view->shared)
        return spi_fail(1, "_DbsUserSave: table_p==NULL");
    // The position is read at the data file's shared number, even when the number passed in stands
    // for an index.
    view->saved_position = engine_binding::current_position(view->shared->datno);
    return 0;
}
