// The main server's static tables: cabinets, folders, documents, pages, annotations and
// their description lines, security, audit, web and setup records, kept through an ISAM
// engine of the store's own. A host's tables (10000-10033) live in one folder of its
// data root and an open cabinet's tables (10034-10056) in the cabinet's folder; each gets a
// block of engine file numbers above the 0-2533 the database interface hands to clients, one
// block per host and one per open cabinet (shared by the connections that open it), so
// that the numbers never meet those of the database interface's tables.
//
// Requests name a table number: the first number of a record type is its data file (walked
// by its first key), the next ones its keys. Every request answers 0 or the clients' error
// number: 101 a record with that key exists, 105 no such record (or no such table, or no
// cabinet open for a cabinet table), 110 an update that conflicts with another writer's
// change, 230 a walk at its end. Walks are kept per connection and table number; a failed
// read still places the walk where the key would be.
//
// Adding fills a zero document, folder, page or annotation number (the last one of the
// same parent + 1) and an empty document or folder id (a counter id that begins with a
// digit), and returns them in the record. Descriptions are kept as numbered 40-character
// lines. Deleting a document, folder, page or annotation deletes its lines, links, pages and
// annotations; changing its key carries them over. Pages keep their document's page count
// and links their folder's document count. A page hook hears of pages deleted or renamed, so
// the server can move their files.
//
// Not thread-safe: the server serves one request at a time.
//
//   tables::TableStore store;
//   int host = -1;
//   store.open_host(root + "/tables", host);
//   tables::Scope scope {host, -1, connection};
//   tables::StaticRecord user = ssuser_t {};
//   std::get<ssuser_t>(user).ssuser_userid = "ADMIN";
//   if (store.read(scope, 10016, user, nullptr) == 0) ...
#pragma once

#include "outside/kelsvr/tables/record_schema.h"
#include "outside/kelsvr/tables/table_locks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace isam {
class Engine;
}

namespace tables {

inline constexpr int error_add = 101;
inline constexpr int error_create = 103;
inline constexpr int error_not_found = 105;
inline constexpr int error_open = 108;
inline constexpr int error_update = 110;
inline constexpr int error_end = 230;

// The first engine file number the store uses: the database interface's registry ends at
// 2533.
inline constexpr int first_store_slot = 2534;

// Where a request runs: the connection's host, its open cabinet (-1 none) and the connection
// whose walks it moves.
struct Scope {
    int host = -1;
    int cabinet = -1;
    ConnectionId connection = 0;
};

// A page record deleted (now null) or given another key (now its new record).
using PageHook = std::function<void(int cabinet, const image_t& old, const image_t* now)>;

class TableStore {
public:
    TableStore();
    ~TableStore();
    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    // Opens (creating what is missing) the host tables kept in folder; 0 or 103/108.
    int open_host(const std::string& folder, int& host);
    void close_host(int host);
    // Opens the cabinet tables kept in folder, or shares them when they are open already;
    // each open is matched by a close.
    int open_cabinet(const std::string& folder, int& cabinet);
    void close_cabinet(int cabinet);
    // The files that opening the cabinet tables kept in folder would open (0 when they are
    // open already): one descriptor each.
    int files_to_open_cabinet(const std::string& folder) const;
    // The engine file number of a table number in a scope; -1 when it has none.
    int file_number(const Scope& scope, int table) const;

    void set_page_hook(PageHook hook) { page_hook_ = std::move(hook); }

    // text: the description to store with the record (null: none). A zero sequence or page
    // number is given the next one, unless numbered is false: a record of an earlier
    // release keeps its 0.
    int add(const Scope& scope, int table, StaticRecord& record, const std::string* text,
        bool numbered = true);
    // Adds description lines to a record that has none; 101 when it has.
    int text_add(const Scope& scope, int table, const StaticRecord& key, std::string_view text);
    int text_read(const Scope& scope, int table, const StaticRecord& key, std::string& text);
    int text_update(const Scope& scope, int table, const StaticRecord& key, std::string_view text);
    // Records whose first prefix key bytes equal the key record's (0: all of them).
    int count(
        const Scope& scope, int table, const StaticRecord& key, int prefix, std::int32_t& count);
    int remove(const Scope& scope, int table, const StaticRecord& key);
    // Reads and walks fill record and, when text is not null, its description.
    int read(const Scope& scope, int table, StaticRecord& record, std::string* text);
    int first(const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text);
    int last(const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text);
    int next(const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text);
    int prev(const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text);
    int at_percent(const Scope& scope, int table, StaticRecord& record, int prefix, int percent);
    // Replaces the record found by before's key (or record's own when before is null). With
    // a before image, fields another writer changed since are kept, unless record changes
    // them too: 110. The key may change; the record's dependents follow it.
    int update(const Scope& scope, int table, StaticRecord& record, const StaticRecord* before,
        const std::string* text);

    // Forgets the walks of a connection (at logout, disconnection or cabinet change).
    void forget_walks(ConnectionId connection);

    // Gathers the writes up to end_batch into one engine transaction (the record lock).
    void begin_batch();
    void end_batch();
    // True while writes are being gathered so.
    bool batching() const { return batch_; }

private:
    struct Block;
    struct Opened;
    struct Context;

    int open_block(const std::string& folder, bool cabinet, int& handle);
    int context(const Scope& scope, int table, const StaticRecord* record, Context& out) const;
    int read_key(const Context& c, int key, std::string_view part, std::string& stored,
        std::uint32_t& position);
    int find_primary(const Context& c, std::string_view stored_key_source, std::string& stored);
    int add_stored(const Scope& scope, const Context& c, std::string& stored, bool numbered = true);
    int remove_stored(const Scope& scope, const Context& c, const std::string& stored);
    int rewrite_stored(const Scope& scope, const Context& c, const std::string& old_stored,
        std::string& stored, bool cascade);
    void adjust_counter(const Scope& scope, int kind, std::string_view stored, int delta);
    std::vector<std::string> children(
        const Scope& scope, int child_kind, int key, std::string_view prefix);
    int write_text(const Scope& scope, const Context& owner, std::string_view owner_stored,
        std::string_view text);
    std::string read_text(
        const Scope& scope, const Context& owner, std::string_view owner_stored, bool& present);
    int fill_numbers(const Scope& scope, const Context& c, std::string& stored);
    std::string next_counter_id(const Scope& scope, const Context& c);
    int walk(const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text,
        int how);
    void place(const Context& c, ConnectionId connection, std::string key);
    int deliver(const Scope& scope, const Context& c, std::string_view stored,
        std::uint32_t position, StaticRecord& record, std::string* text, bool place_walk);

    std::unique_ptr<isam::Engine> engine_;
    std::vector<std::unique_ptr<Opened>> hosts_;
    std::vector<std::unique_ptr<Opened>> cabinets_;
    std::map<int, int> used_blocks_; // first file number -> count
    std::map<std::pair<ConnectionId, int>, std::string> walks_; // (connection, file) -> key
    PageHook page_hook_;
    bool batch_ = false;
};

} // namespace tables
