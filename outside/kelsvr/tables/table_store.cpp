/*
 * Keeps records of many types in indexed files and gives each connection its own walks through
 * their keys. A table number is resolved to a schema, a data file and a key; the record is turned
 * into its stored layout, and lookups, merges and key changes then work on those bytes. Deletes
 * and key changes run on into dependent rows and parent counts. Rewrites and deletes act on the
 * engine's current record, so a lookup of the target has to come just before them. Walks resume
 * from a key saved per connection and index, because the engine's own position is shared by all
 * requests.
 */
#include "outside/kelsvr/tables/table_store.h"

#include "platform/isam/codes.h"
#include "platform/isam/engine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tables {

namespace {

// Positions in StaticRecord, counted from 0: abva_t is 0, so abv_t, the fourteenth type, is 13.
// Inserting a type before one of these shifts its number.
enum StoredKind : int {
    stored_abv = 13,
    stored_doc = 14,
    stored_ddes = 15,
    stored_fdes = 16,
    stored_fdi = 17,
    stored_fol = 18,
    stored_ides = 19,
    stored_image = 20,
    stored_ann = 21,
    stored_atxt = 22,
};

// Rows that belong to a record: found by the child's key whose first fields hold the
// parent's first key, field for field.
struct Dependent {
    int parent;
    int child;
    // Index into the child's keys, so 1 is its second key.
    int child_key;
    // Listed in the order of the parent's first key, because a key change writes the new parent
    // key into them piece by piece.
    std::vector<int> child_fields;
};

const std::vector<Dependent>& dependents()
{
    // An fdi row links a folder and a document: fields 0 and 1 hold the fol key, fields 2 and 3
    // the doc key. It is therefore listed under both parents, and removing either one removes the
    // link.
    static const std::vector<Dependent> all = {
        {stored_doc, stored_ddes, 0, {0, 1}},
        {stored_doc, stored_fdi, 1, {2, 3}},
        {stored_doc, stored_image, 0, {0, 1}},
        {stored_fol, stored_fdes, 0, {0, 1}},
        {stored_fol, stored_fdi, 0, {0, 1}},
        {stored_image, stored_ides, 0, {0, 1, 2}},
        {stored_image, stored_ann, 0, {0, 1, 2}},
        {stored_ann, stored_atxt, 0, {0, 1, 2, 3}},
    };
    return all;
}

// Counts a parent keeps of its rows: pages per document, documents per folder (links).
struct Counter {
    int child;
    std::vector<int> child_fields; // the parent's first key
    int parent;
    int parent_field;
};

const std::vector<Counter>& counters()
{
    // add_stored, remove_stored and rewrite_stored keep these counts through adjust_counter. A row
    // put into image or fdi by a direct engine call would not be counted.
    static const std::vector<Counter> all = {
        {stored_image, {0, 1}, stored_doc, 2},
        {stored_fdi, {0, 1}, stored_fol, 2},
    };
    return all;
}

std::string fields_bytes(
    const TableSchema& schema, std::string_view stored, const std::vector<int>& fields)
{
    std::string out;
    // The fields need not lie side by side in the row; joined in the listed order they give bytes
    // that can be compared with the parent's own first key.
    for (int field : fields) {
        const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
        out.append(
            stored.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width)));
    }
    return out;
}

void set_fields_bytes(const TableSchema& schema, std::string& stored,
    const std::vector<int>& fields, std::string_view bytes)
{
    std::size_t at = 0;
    for (int field : fields) {
        const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
        // Takes the next f.width bytes, so the parts of bytes must have the same widths and order
        // as fields. Equal widths also keep the row at its fixed length.
        stored.replace(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width),
            bytes.substr(at, static_cast<std::size_t>(f.width)));
        at += static_cast<std::size_t>(f.width);
    }
}

// The key just before key among keys of its length; empty when there is none.
std::string predecessor(std::string key)
{
    // Subtracts one as from a large number whose last byte counts least: 41 00 00 becomes 40 FF
    // FF. The cast to unsigned matters, as bytes from 80 up would otherwise be negative.
    for (std::size_t i = key.size(); i-- > 0;) {
        auto byte = static_cast<unsigned char>(key[i]);
        if (byte != 0) {
            key[i] = static_cast<char>(byte - 1);
            std::fill(key.begin() + static_cast<std::ptrdiff_t>(i) + 1, key.end(), '\xff');
            return key;
        }
    }
    // The key was empty or all zero bytes, so nothing sorts before it; walk takes the empty result
    // as the end.
    return {};
}

// Modes of walk: the first two start from the caller's record, the other two from the key saved
// for the connection.
constexpr int walk_first = 0;
constexpr int walk_last = 1;
constexpr int walk_next = 2;
constexpr int walk_prev = 3;

isam::FileSetDef file_set(const TableSchema& schema, const std::string& folder, int data_file)
{
    isam::FileSetDef set;
    set.path = folder + "/" + std::string(schema.name);
    set.data_file = data_file;
    set.record_length = schema.stored_length;
    for (std::size_t k = 0; k < schema.keys.size(); ++k) {
        const KeyDef& key = schema.keys[k];
        isam::IndexDef index;
        index.duplicates = key.unique ? 0 : 1;
        // The position suffix tells records with equal key fields apart. Searches that pass a
        // full-length key to such an index have to append it too.
        index.key_length = schema.key_length(static_cast<int>(k))
            + (key.unique ? 0 : static_cast<int>(isam::position_suffix_length));
        index.name = std::string(schema.name) + "_" + std::to_string(k + 1);
        for (int field : key.fields) {
            const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
            index.segments.push_back({f.offset, f.width, 0});
        }
        // Pushed in key order, since Context::index_of expects key k right after the data file and
        // the k keys before it.
        set.indexes.push_back(std::move(index));
    }
    return set;
}

} // namespace

// One opened folder. The sets are kept as they were opened, so that closing hands the engine the
// same definitions.
struct TableStore::Opened {
    std::string folder;
    bool cabinet = false;
    int base = 0; // file number of the block's first table
    // Stays 1 for a host; for a cabinet it counts the openings of the same folder.
    int refs = 0;
    std::vector<isam::FileSetDef> sets;
};

// A table number resolved for one request. context fills it, and the lookups and writes below rely
// on its schema and file numbers belonging together.
struct TableStore::Context {
    const TableSchema* schema = nullptr;
    int data_file = -1;
    int key = 0;
    int index_file = -1;
    int cabinet = -1;

    // With data file 60, key 0 is in file 61 and key 2 in file 63.
    int index_of(int k) const { return data_file + 1 + k; }
    bool unique() const { return schema->keys[static_cast<std::size_t>(key)].unique; }
};

TableStore::TableStore()
    : engine_(std::make_unique<isam::Engine>())
{
    // The server's tables are its own: each file is held by one descriptor, however many
    // connections use it.
    engine_->initialise(32, isam::max_files, 16, isam::FileSharing::this_process_only);
}

TableStore::~TableStore()
{
    // The order matters: an open batch is released while its files are still open, then the sets
    // are closed, and the engine stops last.
    if (batch_)
        end_batch();
    for (auto& opened : cabinets_)
        if (opened)
            for (const auto& set : opened->sets)
                engine_->close_file_set(set);
    for (auto& opened : hosts_)
        if (opened)
            for (const auto& set : opened->sets)
                engine_->close_file_set(set);
    engine_->stop();
}

int TableStore::open_block(const std::string& folder, bool cabinet, int& handle)
{
    auto& list = cabinet ? cabinets_ : hosts_;
    // Only cabinets are shared between openings, and each opening needs its own close_cabinet. A
    // host gets a block of its own at each call.
    if (cabinet) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] && list[i]->folder == folder) {
                ++list[i]->refs;
                handle = static_cast<int>(i);
                return 0;
            }
    }
    std::error_code ec;
    // The outcome is not read here, because a folder that exists already is fine; the directory
    // test below decides.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder))
        return error_create;

    const int slots = cabinet ? cabinet_table_slots : host_table_slots;
    int base = first_store_slot;
    // First fit, which needs the blocks in rising order of start. If slots began at 1, with a host
    // on 1 to 34 and another block from 58, a cabinet would fit at 35, since 35 + 23 <= 58. A host
    // would not (35 + 34 = 69) and would move past that block.
    for (const auto& [start, count] : used_blocks_) {
        if (base + slots <= start)
            break;
        base = std::max(base, start + count);
    }
    if (base + slots > isam::max_files)
        return error_open;

    auto opened = std::make_unique<Opened>();
    opened->folder = folder;
    opened->cabinet = cabinet;
    opened->base = base;
    opened->refs = 1;
    const int block_first = cabinet ? first_cabinet_table : first_static_table;
    for (int kind = 0; kind < static_cast<int>(StaticTables.size()); ++kind) {
        const TableSchema& schema = schema_of_kind(kind);
        if (schema.in_cabinet() != cabinet)
            continue;
        isam::FileSetDef set = file_set(schema, folder, base + schema.first - block_first);
        int rc = engine_->open_file_set(set);
        // A missing set is created, so a new folder gets its tables the first time it is opened.
        if (rc == isam::code::file_not_found)
            rc = engine_->create_file_set(set);
        if (rc != 0) {
            // Closes the sets opened so far. The block is not in used_blocks_ yet and no handle
            // was given out, so nothing else has to be undone.
            for (const auto& done : opened->sets)
                engine_->close_file_set(done);
            return rc == isam::code::cannot_create ? error_create : error_open;
        }
        opened->sets.push_back(std::move(set));
    }
    used_blocks_[base] = slots;
    // Handles are indexes into the list, so a slot emptied by a close is reused before the list
    // grows. A closed handle may later stand for another folder.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i]) {
            list[i] = std::move(opened);
            handle = static_cast<int>(i);
            return 0;
        }
    list.push_back(std::move(opened));
    handle = static_cast<int>(list.size()) - 1;
    return 0;
}

int TableStore::open_host(const std::string& folder, int& host)
{
    return open_block(folder, false, host);
}

int TableStore::open_cabinet(const std::string& folder, int& cabinet)
{
    return open_block(folder, true, cabinet);
}

int TableStore::files_to_open_cabinet(const std::string& folder) const
{
    // A cabinet that is open already costs no files, as opening it again only adds a reference.
    for (const auto& opened : cabinets_)
        if (opened && opened->folder == folder)
            return 0;
    // Counts one for each cabinet record type; its index files are not counted separately.
    int files = 0;
    for (int kind = 0; kind < static_cast<int>(StaticTables.size()); ++kind)
        if (schema_of_kind(kind).in_cabinet())
            ++files;
    return files;
}

void TableStore::close_host(int host)
{
    if (host < 0 || host >= static_cast<int>(hosts_.size())
        || !hosts_[static_cast<std::size_t>(host)])
        return;
    auto& opened = hosts_[static_cast<std::size_t>(host)];
    for (const auto& set : opened->sets)
        engine_->close_file_set(set);
    used_blocks_.erase(opened->base);
    // The slot is emptied but stays in the list, so the other handles keep their meaning.
    opened.reset();
}

void TableStore::close_cabinet(int cabinet)
{
    if (cabinet < 0 || cabinet >= static_cast<int>(cabinets_.size())
        || !cabinets_[static_cast<std::size_t>(cabinet)])
        return;
    auto& opened = cabinets_[static_cast<std::size_t>(cabinet)];
    // Another opening still uses the files; only the last close frees them and their block.
    if (--opened->refs > 0)
        return;
    for (const auto& set : opened->sets)
        engine_->close_file_set(set);
    used_blocks_.erase(opened->base);
    opened.reset();
}

int TableStore::file_number(const Scope& scope, int table) const
{
    const TableSchema* schema = schema_for_table(table);
    if (!schema)
        return -1;
    const auto& list = schema->in_cabinet() ? cabinets_ : hosts_;
    const int handle = schema->in_cabinet() ? scope.cabinet : scope.host;
    if (handle < 0 || handle >= static_cast<int>(list.size())
        || !list[static_cast<std::size_t>(handle)])
        return -1;
    const int block_first = schema->in_cabinet() ? first_cabinet_table : first_static_table;
    // In a cabinet whose base is 60, table 10037 is file 60 + 10037 - 10034 = 63. File numbers
    // inside a block follow the table numbers, which lets one offset serve data files and keys
    // alike.
    return list[static_cast<std::size_t>(handle)]->base + table - block_first;
}

int TableStore::context(
    const Scope& scope, int table, const StaticRecord* record, Context& out) const
{
    const TableSchema* schema = schema_for_table(table);
    if (!schema)
        return error_not_found;
    // A record of another type has other field offsets, so its stored bytes would make no sense
    // under this schema.
    if (record && static_cast<int>(record->index()) != schema->kind)
        return error_not_found;
    // Resolved from the type's first number, not from table: a request that names a key still
    // reads and writes the one data file.
    const int data_file = file_number(scope, schema->first);
    if (data_file < 0)
        return error_not_found;
    out.schema = schema;
    out.data_file = data_file;
    out.key = schema->key_of_table(table);
    out.index_file = out.index_of(out.key);
    out.cabinet = scope.cabinet;
    return 0;
}

// Reads the first record whose key for key starts with part (padded with zeros): 0 or 105.
int TableStore::read_key(
    const Context& c, int key, std::string_view part, std::string& stored, std::uint32_t& position)
{
    // part may be shorter than the key. The zero padding gives the lowest key with that beginning,
    // so the search lands on the first match, or on a later key that the comparison below turns
    // down.
    const int index = c.index_of(key);
    std::string search(part);
    search.resize(static_cast<std::size_t>(c.schema->key_length(key)), '\0');
    std::vector<char> buffer(static_cast<std::size_t>(c.schema->stored_length));
    if (engine_->read_at_or_after(index, search, buffer) != 0)
        return error_not_found;
    stored.assign(buffer.data(), buffer.size());
    if (key_bytes(*c.schema, key, stored).compare(0, part.size(), part) != 0)
        return error_not_found;
    // Taken at once, because the next read in this data file changes it. The record also stays
    // current, which rewrite_record and delete_record build on.
    position = engine_->current_position(c.data_file);
    return 0;
}

// Takes the first key's fields from source, a stored record whose other fields do not matter. On
// success the record found is the current one of its data file.
int TableStore::find_primary(const Context& c, std::string_view source, std::string& stored)
{
    std::uint32_t position = 0;
    const std::string part = key_bytes(*c.schema, 0, source);
    return read_key(c, 0, part, stored, position);
}

int TableStore::fill_numbers(const Scope& scope, const Context& c, std::string& stored)
{
    const TableSchema& s = *c.schema;
    // The id is settled before the number, since it may belong to the key bytes that group the
    // numbers below.
    if (s.id_field >= 0 && stored_text(s, stored, s.id_field).empty())
        set_stored_text(s, stored, s.id_field, next_counter_id(scope, c));
    if (s.numbered_field < 0 || stored_number(s, stored, s.numbered_field) != 0)
        return 0;
    // The number follows the last one of the same parent (the key fields before it).
    const int offset = s.offset_in_key(0, s.numbered_field);
    const std::string key = key_bytes(s, 0, stored);
    std::string high = key.substr(0, static_cast<std::size_t>(offset));
    // Parent bytes followed by FF sort at or after every number of that parent, as stored numbers
    // compare by value. The read below therefore lands on the parent's highest number, if it has
    // one.
    high.resize(key.size(), '\xff');
    std::vector<char> buffer(static_cast<std::size_t>(s.stored_length));
    std::int32_t number = 1;
    if (engine_->read_at_or_before(c.index_of(0), high, buffer) == 0) {
        // The entry found may belong to an earlier parent, so its leading bytes are compared
        // before its number is used.
        std::string found(buffer.data(), buffer.size());
        if (key_bytes(s, 0, found)
                .compare(
                    0, static_cast<std::size_t>(offset), key, 0, static_cast<std::size_t>(offset))
            == 0)
            number = std::max(stored_number(s, found, s.numbered_field) + 1, 1);
    }
    // Numbers 1, 2 and 7 give 8, so gaps are not filled. A parent without rows, or whose highest
    // number is below 1, gives 1.
    set_stored_number(s, stored, s.numbered_field, number);
    return 0;
}

// Generated ids are counted in a setup row of the cabinet and begin with a digit, which ids
// that users type may not.
std::string TableStore::next_counter_id(const Scope& scope, const Context& c)
{
    Context counter;
    context(scope, schema_of_kind(stored_abv).first, nullptr, counter);
    const TableSchema& a = *counter.schema;
    std::string row = to_stored(empty_record(stored_abv));
    // The counter row is found by this fixed text and the record name, so each record type counts
    // its ids separately.
    set_stored_text(a, row, 0, "ID_COUNTER");
    set_stored_text(a, row, 1, c.schema->name);
    std::string stored;
    const bool present = find_primary(counter, row, stored) == 0;
    // A missing row counts as 0, which makes the first candidate 1.
    long value = present ? std::strtol(stored_text(a, stored, 2).c_str(), nullptr, 10) : 0;
    std::string id;
    for (;;) {
        ++value;
        char text[24];
        // A stored 41 gives 00000042. The leading zeros keep ids of up to eight digits in the same
        // order as texts and as numbers.
        std::snprintf(text, sizeof text, "%08ld", value);
        id = text;
        std::string probe = to_stored(empty_record(c.schema->kind));
        set_stored_text(*c.schema, probe, c.schema->id_field, id);
        std::string found;
        std::uint32_t position = 0;
        // Only the id's bytes are compared, so an id is taken even if the rest of the key differs.
        // This needs the id to be the first field of the first key.
        const std::string part
            = key_bytes(*c.schema, 0, probe)
                  .substr(0,
                      static_cast<std::size_t>(
                          c.schema->fields[static_cast<std::size_t>(c.schema->id_field)].width));
        if (read_key(c, 0, part, found, position) != 0)
            break;
    }
    // The number actually used is stored, including the steps over taken ids, so the next call
    // does not try those again. The rewrite needs the counter row to be still current, which holds
    // while the probes read another table than abv.
    if (present) {
        set_stored_text(a, stored, 2, std::to_string(value));
        engine_->rewrite_record(counter.data_file, stored);
    } else {
        set_stored_text(a, row, 2, std::to_string(value));
        engine_->add_record(counter.data_file, row);
    }
    return id;
}

// Adds delta to the count in the parent of a stored row. A kind without a counter, or a row whose
// parent does not exist, changes nothing.
void TableStore::adjust_counter(const Scope& scope, int kind, std::string_view stored, int delta)
{
    for (const Counter& counter : counters()) {
        if (counter.child != kind)
            continue;
        Context parent;
        if (context(scope, schema_of_kind(counter.parent).first, nullptr, parent) != 0)
            continue;
        const std::string part = fields_bytes(schema_of_kind(kind), stored, counter.child_fields);
        std::string found;
        std::uint32_t position = 0;
        if (read_key(parent, 0, part, found, position) != 0
            || key_bytes(*parent.schema, 0, found) != part)
            continue;
        const std::int32_t now = stored_number(*parent.schema, found, counter.parent_field);
        // The count does not go below 0, whatever delta is.
        set_stored_number(*parent.schema, found, counter.parent_field, std::max(now + delta, 0));
        engine_->rewrite_record(parent.data_file, found);
    }
}

int TableStore::add_stored(const Scope& scope, const Context& c, std::string& stored, bool numbered)
{
    // Without numbered, an empty id or a zero number is stored as it stands.
    if (numbered)
        fill_numbers(scope, c, stored);
    if (engine_->add_record(c.data_file, stored) != 0)
        return error_add;
    // Counted only once the row is in the file, so a refused add leaves the parent alone.
    adjust_counter(scope, c.schema->kind, stored, 1);
    return 0;
}

std::vector<std::string> TableStore::children(
    const Scope& scope, int child_kind, int key, std::string_view prefix)
{
    std::vector<std::string> out;
    Context c;
    if (context(scope, schema_of_kind(child_kind).first, nullptr, c) != 0)
        return out;
    const TableSchema& s = *c.schema;
    const int index = c.index_of(key);
    std::string search(prefix);
    // Zeros after the prefix start the search at the first row of the group.
    search.resize(static_cast<std::size_t>(s.key_length(key)), '\0');
    std::vector<char> buffer(static_cast<std::size_t>(s.stored_length));
    if (engine_->read_at_or_after(index, search, buffer) != 0)
        return out;
    for (;;) {
        std::string stored(buffer.data(), buffer.size());
        // The index is sorted, so the first row with another beginning ends the group.
        if (key_bytes(s, key, stored).compare(0, prefix.size(), prefix) != 0)
            break;
        // Rows are copied out before the caller touches them: deleting or rewriting while reading
        // on would disturb the engine's place in this index.
        out.push_back(std::move(stored));
        if (engine_->read_next(index, buffer) != 0)
            break;
    }
    return out;
}

// Deletes a row, lowers its parent's count and then removes its dependent rows the same way. Only
// the first key's fields of stored have to be filled; the rest is taken from the row found.
int TableStore::remove_stored(const Scope& scope, const Context& c, const std::string& stored)
{
    std::string current;
    if (find_primary(c, stored, current) != 0
        || key_bytes(*c.schema, 0, current) != key_bytes(*c.schema, 0, stored))
        return error_not_found;
    // The row goes before its dependents. When a document is removed, its pages then find no doc
    // row to count down, and the lookup in adjust_counter simply skips them.
    if (engine_->delete_record(c.data_file) != 0)
        return error_not_found;
    adjust_counter(scope, c.schema->kind, current, -1);
    const std::string parent_key = key_bytes(*c.schema, 0, current);
    for (const Dependent& d : dependents()) {
        if (d.parent != c.schema->kind)
            continue;
        Context child;
        if (context(scope, schema_of_kind(d.child).first, nullptr, child) != 0)
            continue;
        // Recursion follows the table of dependents down: a document takes its pages along, a page
        // its annotations, an annotation its atxt rows.
        for (const std::string& row : children(scope, d.child, d.child_key, parent_key))
            remove_stored(scope, child, row);
    }
    // A null second page tells the hook that the page is gone; the first is the row as it was
    // stored.
    if (c.schema->kind == stored_image && page_hook_) {
        const auto page = std::get<image_t>(from_stored(stored_image, current));
        page_hook_(c.cabinet, page, nullptr);
    }
    return 0;
}

// Replaces old_stored by stored and, when the first key changes, carries the dependent rows along.
// If the key stays the same, the row must already be the current record, as no lookup is made
// here. stored may come back with a new number or id, and cascade marks a row moved because its
// parent moved.
int TableStore::rewrite_stored(const Scope& scope, const Context& c, const std::string& old_stored,
    std::string& stored, bool cascade)
{
    const std::string old_key = key_bytes(*c.schema, 0, old_stored);
    std::string new_key = key_bytes(*c.schema, 0, stored);
    const bool moved = old_key != new_key;
    if (moved) {
        // A row moved with number 0 gets the next free one under its new parent, so the new key
        // has to be built again afterwards.
        fill_numbers(scope, c, stored);
        new_key = key_bytes(*c.schema, 0, stored);
        // A key that belongs to another row is refused before anything is written.
        std::string clash;
        if (new_key != old_key && find_primary(c, stored, clash) == 0
            && key_bytes(*c.schema, 0, clash) == new_key)
            return error_update;
        // find_primary moved the current record; go back to the one being replaced.
        std::string again;
        if (find_primary(c, old_stored, again) != 0)
            return error_update;
    }
    if (engine_->rewrite_record(c.data_file, stored) != 0)
        return error_update;
    if (!moved)
        return 0;
    // A row carried along with its parent's new key stays counted where it was.
    if (!cascade) {
        // A page moved from one document to another lowers the first count and raises the second;
        // within one document the two steps cancel out.
        adjust_counter(scope, c.schema->kind, old_stored, -1);
        adjust_counter(scope, c.schema->kind, stored, 1);
    }
    for (const Dependent& d : dependents()) {
        if (d.parent != c.schema->kind)
            continue;
        Context child;
        if (context(scope, schema_of_kind(d.child).first, nullptr, child) != 0)
            continue;
        // The dependents still carry the old key, as only the parent row has been rewritten so
        // far.
        for (const std::string& row : children(scope, d.child, d.child_key, old_key)) {
            std::string moved_row = row;
            set_fields_bytes(*child.schema, moved_row, d.child_fields, new_key);
            std::string found;
            // The lookup makes the child row current again, since reading the group and moving
            // earlier rows changed the position. The call then repeats the whole move for the
            // child's own dependents.
            if (find_primary(child, row, found) == 0)
                rewrite_stored(scope, child, row, moved_row, true);
        }
    }
    // Reached only when the page's key changed, and after its dependent rows have moved; other
    // edits returned earlier without calling the hook.
    if (c.schema->kind == stored_image && page_hook_) {
        const auto before = std::get<image_t>(from_stored(stored_image, old_stored));
        const auto after = std::get<image_t>(from_stored(stored_image, stored));
        page_hook_(c.cabinet, before, &after);
    }
    return 0;
}

int TableStore::write_text(
    const Scope& scope, const Context& owner, std::string_view owner_stored, std::string_view text)
{
    // Types that keep no description lines accept a text and drop it without an error.
    if (owner.schema->text_kind < 0)
        return 0;
    Context lines;
    if (context(scope, schema_of_kind(owner.schema->text_kind).first, nullptr, lines) != 0)
        return error_not_found;
    const std::string owner_key = key_bytes(*owner.schema, 0, owner_stored);
    for (const std::string& row : children(scope, owner.schema->text_kind, 0, owner_key)) {
        std::string found;
        // children left the position at the end of the group, so each old line is looked up again
        // before it is deleted.
        if (find_primary(lines, row, found) == 0)
            engine_->delete_record(lines.data_file);
    }
    const TableSchema& s = *lines.schema;
    // Line records end with the sequence number and then the text; the fields before them begin
    // with the owner's first key.
    const int seq_field = static_cast<int>(s.fields.size()) - 2;
    const int text_field = seq_field + 1;
    // One byte of the field is left out of each piece, so a piece never fills the field to its
    // end.
    const std::size_t width = static_cast<std::size_t>(s.fields.back().width - 1);
    std::int32_t seq = 0;
    // With a text field of 61 bytes, 130 characters would become lines of 60, 60 and 10, numbered
    // 1 to 3. An empty text writes no line, which leaves the owner without a description.
    for (std::size_t at = 0; at < text.size(); at += width) {
        // Works because the line's layout starts with the owner's key, byte for byte; the zeros
        // after it are the fields still to be set.
        std::string line = owner_key;
        line.resize(static_cast<std::size_t>(s.stored_length), '\0');
        set_stored_number(s, line, seq_field, ++seq);
        set_stored_text(s, line, text_field, text.substr(at, width));
        if (engine_->add_record(lines.data_file, line) != 0)
            return error_add;
    }
    return 0;
}

std::string TableStore::read_text(
    const Scope& scope, const Context& owner, std::string_view owner_stored, bool& present)
{
    present = false;
    std::string text;
    if (owner.schema->text_kind < 0)
        return text;
    const TableSchema& s = schema_of_kind(owner.schema->text_kind);
    const std::string owner_key = key_bytes(*owner.schema, 0, owner_stored);
    // The first key returns the lines in stored order, and joining them without a separator undoes
    // the cutting in write_text.
    for (const std::string& row : children(scope, owner.schema->text_kind, 0, owner_key)) {
        // Tells a record without lines from one whose lines are all empty; the returned text is
        // empty in both cases.
        present = true;
        text += stored_text(s, row, static_cast<int>(s.fields.size()) - 1);
    }
    return text;
}

namespace {

// One engine transaction per write request, unless the record lock gathers them already.
class WriteBatch {
public:
    explicit WriteBatch(isam::Engine& engine)
        : engine_(engine)
    {
        // If begin_batch holds the engine lock already, this take fails and owned_ stays false, so
        // the destructor does not end the outer transaction early.
        owned_ = engine_.write_lock(isam::write_lock_take) == 0;
    }
    ~WriteBatch()
    {
        if (owned_)
            engine_.write_lock(isam::write_lock_release);
    }
    // A copy would release the same lock a second time.
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    isam::Engine& engine_;
    bool owned_ = false;
};

} // namespace

void TableStore::begin_batch()
{
    // batch_ is set only when the lock was really taken, so a repeated call takes nothing and
    // end_batch releases only what was taken here.
    if (!batch_ && engine_->write_lock(isam::write_lock_take) == 0)
        batch_ = true;
}

void TableStore::end_batch()
{
    if (batch_)
        engine_->write_lock(isam::write_lock_release);
    batch_ = false;
}

int TableStore::add(
    const Scope& scope, int table, StaticRecord& record, const std::string* text, bool numbered)
{
    Context c;
    if (int rc = context(scope, table, &record, c); rc != 0)
        return rc;
    // Lives until the function returns, so the row, its parent's count, the id counter and the
    // text lines share one transaction, also on the early returns.
    WriteBatch batch(*engine_);
    std::string stored = to_stored(record);
    if (int rc = add_stored(scope, c, stored, numbered); rc != 0)
        return rc;
    if (text)
        write_text(scope, c, stored, *text);
    // Hands the generated id and number back to the caller.
    record = from_stored(c.schema->kind, stored);
    return 0;
}

int TableStore::text_add(
    const Scope& scope, int table, const StaticRecord& key, std::string_view text)
{
    Context c;
    if (int rc = context(scope, table, &key, c); rc != 0)
        return rc;
    WriteBatch batch(*engine_);
    std::string stored;
    if (find_primary(c, to_stored(key), stored) != 0
        || key_bytes(*c.schema, 0, stored) != key_bytes(*c.schema, 0, to_stored(key)))
        return error_not_found;
    bool present = false;
    read_text(scope, c, stored, present);
    // A description is added only where there are no lines yet; replacing one is the task of
    // text_update. After an update with an empty text no lines are left, so adding works again.
    if (present)
        return error_add;
    return write_text(scope, c, stored, text);
}

int TableStore::text_read(const Scope& scope, int table, const StaticRecord& key, std::string& text)
{
    Context c;
    if (int rc = context(scope, table, &key, c); rc != 0)
        return rc;
    std::string stored;
    const std::string wanted = to_stored(key);
    if (find_primary(c, wanted, stored) != 0
        || key_bytes(*c.schema, 0, stored) != key_bytes(*c.schema, 0, wanted))
        return error_not_found;
    bool present = false;
    // A record without lines gives an empty text and still returns 0.
    text = read_text(scope, c, stored, present);
    return 0;
}

int TableStore::text_update(
    const Scope& scope, int table, const StaticRecord& key, std::string_view text)
{
    Context c;
    if (int rc = context(scope, table, &key, c); rc != 0)
        return rc;
    WriteBatch batch(*engine_);
    std::string stored;
    const std::string wanted = to_stored(key);
    if (find_primary(c, wanted, stored) != 0
        || key_bytes(*c.schema, 0, stored) != key_bytes(*c.schema, 0, wanted))
        return error_not_found;
    // write_text deletes the old lines first, so this also serves a record that had none.
    return write_text(scope, c, stored, text);
}

int TableStore::count(
    const Scope& scope, int table, const StaticRecord& key, int prefix, std::int32_t& count)
{
    Context c;
    if (int rc = context(scope, table, &key, c); rc != 0)
        return rc;
    count = 0;
    const int length = c.schema->key_length(c.key);
    // prefix is a number of bytes of the stored key, not of fields or characters typed; values
    // outside the key are cut to its limits.
    prefix = std::clamp(prefix, 0, length);
    if (prefix == 0) {
        count = static_cast<std::int32_t>(engine_->count_entries(c.index_file));
        return 0;
    }
    const std::string part
        = key_bytes(*c.schema, c.key, to_stored(key)).substr(0, static_cast<std::size_t>(prefix));
    // Every key that begins with part lies between part filled up with 00 and part filled up with
    // FF, so one range count is enough.
    std::string low = part;
    low.resize(static_cast<std::size_t>(length), '\0');
    std::string high = part;
    high.resize(static_cast<std::size_t>(length), '\xff');
    if (!c.unique()) {
        // Keys with duplicates carry the position suffix; its lowest and highest values take in
        // all records with equal key fields.
        low.append(4, '\0');
        high.append(4, '\xff');
    }
    count = static_cast<std::int32_t>(engine_->count_range(c.index_file, low, high));
    return 0;
}

int TableStore::remove(const Scope& scope, int table, const StaticRecord& key)
{
    Context c;
    if (int rc = context(scope, table, &key, c); rc != 0)
        return rc;
    WriteBatch batch(*engine_);
    // The row is found by its first key, whichever of the type's table numbers the request named.
    return remove_stored(scope, c, to_stored(key));
}

void TableStore::place(const Context& c, ConnectionId connection, std::string key)
{
    // Saved per connection and index file, so one client can walk the same table by two keys
    // without the walks disturbing each other.
    walks_[{connection, c.index_file}] = std::move(key);
}

int TableStore::deliver(const Scope& scope, const Context& c, std::string_view stored,
    std::uint32_t position, StaticRecord& record, std::string* text, bool place_walk)
{
    // build_key puts the record's position into the saved key where the index has duplicates, so
    // next goes on after this very record and not after its whole group of equals. position is
    // passed in because read_text below moves the engine on.
    if (place_walk)
        place(c, scope.connection, engine_->build_key(c.index_file, stored, position));
    record = from_stored(c.schema->kind, stored);
    if (text) {
        bool present = false;
        *text = read_text(scope, c, stored, present);
    }
    return 0;
}

int TableStore::read(const Scope& scope, int table, StaticRecord& record, std::string* text)
{
    Context c;
    if (int rc = context(scope, table, &record, c); rc != 0)
        return rc;
    const std::string wanted = key_bytes(*c.schema, c.key, to_stored(record));
    std::string low = wanted;
    if (!c.unique())
        low.append(4, '\0');
    std::string stored;
    std::uint32_t position = 0;
    if (read_key(c, c.key, wanted, stored, position) != 0) {
        // With keys A and C, a read of B fails, but a following next gives C and a prev gives A.
        place(c, scope.connection, low); // the walk goes on from where the key would be
        return error_not_found;
    }
    return deliver(scope, c, stored, position, record, text, true);
}

// Shared body of first, last, next and prev. For the last two the record only has to be of the
// right type: the start and the prefix bytes come from the saved key.
int TableStore::walk(
    const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text, int how)
{
    Context c;
    if (int rc = context(scope, table, &record, c); rc != 0)
        return rc;
    const TableSchema& s = *c.schema;
    const int length = s.key_length(c.key);
    prefix = std::clamp(prefix, 0, length);
    const std::size_t n = static_cast<std::size_t>(prefix);
    std::vector<char> buffer(static_cast<std::size_t>(s.stored_length));
    std::string part;
    std::string search;
    int rc = 0;
    // Nothing found at a start means no such record; nothing found on a step means the end of the
    // walk.
    const int end_error = how == walk_first || how == walk_last ? error_not_found : error_end;
    if (how == walk_first || how == walk_last) {
        part = key_bytes(s, c.key, to_stored(record)).substr(0, n);
        search = part;
        // For the prefix AB, first searches at or after AB 00 00 and so on, last at or before AB
        // FF FF and so on.
        search.resize(static_cast<std::size_t>(length), how == walk_first ? '\0' : '\xff');
        if (!c.unique())
            search.append(4, how == walk_first ? '\0' : '\xff');
        rc = how == walk_first ? engine_->read_at_or_after(c.index_file, search, buffer)
                               : engine_->read_at_or_before(c.index_file, search, buffer);
        if (rc != 0) {
            // The walk is placed even on failure, so that next or prev can go on from the edge of
            // the empty range.
            place(c, scope.connection, search);
            return end_error;
        }
    } else {
        // next and prev need an earlier read, first, last or at_percent on this index by the same
        // connection.
        const auto found = walks_.find({scope.connection, c.index_file});
        if (found == walks_.end())
            return error_end;
        const std::string from = found->second;
        // The prefix keeps the walk inside the group of the last record delivered, even if the
        // caller's record says otherwise.
        part = from.substr(0, n);
        if (how == walk_next) {
            // Searching from the saved key instead of a row means the walk goes on even if that
            // row has been deleted since.
            const isam::FoundKey next_key = engine_->key_after(c.index_file, from);
            if (next_key.position == 0
                || engine_->read_at_position(c.data_file, next_key.position, buffer) != 0)
                return error_end;
        } else {
            // A step back is a search at or before the largest key below the saved one.
            const std::string before = predecessor(from);
            if (before.empty() || engine_->read_at_or_before(c.index_file, before, buffer) != 0)
                return error_end;
        }
    }
    std::string stored(buffer.data(), buffer.size());
    if (key_bytes(s, c.key, stored).compare(0, n, part) != 0) {
        // A step that leaves the group does not change the saved key: after next has reported the
        // end, prev starts from the last record delivered.
        if (how == walk_first || how == walk_last)
            place(c, scope.connection, search);
        return end_error;
    }
    return deliver(scope, c, stored, engine_->current_position(c.data_file), record, text, true);
}

int TableStore::first(
    const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text)
{
    return walk(scope, table, record, prefix, text, walk_first);
}

int TableStore::last(
    const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text)
{
    return walk(scope, table, record, prefix, text, walk_last);
}

int TableStore::next(
    const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text)
{
    return walk(scope, table, record, prefix, text, walk_next);
}

int TableStore::prev(
    const Scope& scope, int table, StaticRecord& record, int prefix, std::string* text)
{
    return walk(scope, table, record, prefix, text, walk_prev);
}

// Goes to the record about percent of the way through the keys with the given prefix, and places
// the walk there. The position is estimated over the whole index and corrected if it falls outside
// the prefix.
int TableStore::at_percent(
    const Scope& scope, int table, StaticRecord& record, int prefix, int percent)
{
    Context c;
    if (int rc = context(scope, table, &record, c); rc != 0)
        return rc;
    const TableSchema& s = *c.schema;
    const int length = s.key_length(c.key);
    prefix = std::clamp(prefix, 0, length);
    percent = std::clamp(percent, 0, 100);
    const std::size_t n = static_cast<std::size_t>(prefix);
    const std::string part = key_bytes(s, c.key, to_stored(record)).substr(0, n);
    std::string low = part;
    low.resize(static_cast<std::size_t>(length), '\0');
    std::string high = part;
    high.resize(static_cast<std::size_t>(length), '\xff');
    if (!c.unique()) {
        low.append(4, '\0');
        high.append(4, '\xff');
    }
    const long total = engine_->count_entries(c.index_file);
    int target = percent;
    if (n > 0 && total > 0) {
        const std::string zero(low.size(), '\0');
        const double before = static_cast<double>(engine_->count_range(c.index_file, zero, low));
        const double inside = static_cast<double>(engine_->count_range(c.index_file, low, high));
        // Turns a share of the group into a share of the whole index. With 200 entries, 100 before
        // the group and 50 in it, 50 percent gives (100 + 25) / 200, cut down from 62.5 to 62.
        target = static_cast<int>(
            ((before + inside * percent / 100.0) / static_cast<double>(total)) * 100.0);
        target = std::clamp(target, 0, 100);
    }
    const isam::FoundKey found = engine_->key_at_percent(c.index_file, target);
    std::vector<char> buffer(static_cast<std::size_t>(s.stored_length));
    if (found.position == 0 || engine_->read_at_position(c.data_file, found.position, buffer) != 0)
        return error_not_found;
    std::string stored(buffer.data(), buffer.size());
    if (n > 0 && key_bytes(s, c.key, stored).compare(0, n, part) != 0) {
        // Whole percents are too coarse for a small group and may miss it. The lower half then
        // falls back to the group's first record, the upper half to its last.
        const int rc = percent < 50 ? engine_->read_at_or_after(c.index_file, low, buffer)
                                    : engine_->read_at_or_before(c.index_file, high, buffer);
        if (rc != 0)
            return error_not_found;
        stored.assign(buffer.data(), buffer.size());
        if (key_bytes(s, c.key, stored).compare(0, n, part) != 0)
            return error_not_found;
    }
    return deliver(scope, c, stored, engine_->current_position(c.data_file), record, nullptr, true);
}

// Rewrites a record found by the key of before or, without before, by its own key. The key can
// thus change only when before is given.
int TableStore::update(const Scope& scope, int table, StaticRecord& record,
    const StaticRecord* before, const std::string* text)
{
    Context c;
    if (int rc = context(scope, table, &record, c); rc != 0)
        return rc;
    if (before && before->index() != record.index())
        return error_not_found;
    const TableSchema& s = *c.schema;
    WriteBatch batch(*engine_);
    std::string wanted = to_stored(record);
    const std::string image = before ? to_stored(*before) : wanted;
    std::string stored;
    // Also makes the row current for the rewrite below; the merge in between works on strings and
    // leaves the position alone.
    if (find_primary(c, image, stored) != 0 || key_bytes(s, 0, stored) != key_bytes(s, 0, image))
        return error_not_found;
    // Three versions are compared field by field: image is what the caller read, stored what is
    // there now, wanted what the caller asks for.
    if (before && image != stored) {
        // Fields another writer changed since the caller read the record are kept, unless the
        // caller changes them too.
        for (std::size_t f = s.fields.size(); f-- > 0;) {
            const StoredField& field = s.fields[f];
            const auto at = static_cast<std::size_t>(field.offset);
            const auto width = static_cast<std::size_t>(field.width);
            if (image.compare(at, width, stored, at, width) == 0)
                continue;
            // Both sides changed this field, so the update is refused before anything is written,
            // even if they chose the same value.
            if (wanted.compare(at, width, image, at, width) != 0)
                return error_update;
            // If the caller read 5, the row now holds 6 and the caller still sends 5, then 6 is
            // kept. This protects, for example, a page count raised by an add in the meantime.
            wanted.replace(at, width, stored, at, width);
        }
    }
    if (int rc = rewrite_stored(scope, c, stored, wanted, false); rc != 0)
        return rc;
    // Comes after the rewrite, when lines that are dependents of the record have moved to its new
    // key and write_text can find and replace them there.
    if (text)
        write_text(scope, c, wanted, *text);
    record = from_stored(s.kind, wanted);
    return 0;
}

void TableStore::forget_walks(ConnectionId connection)
{
    for (auto it = walks_.begin(); it != walks_.end();) {
        // erase returns the next entry; advancing the erased iterator would be undefined.
        if (it->first.first == connection)
            it = walks_.erase(it);
        else
            ++it;
    }
}

} // namespace tables
