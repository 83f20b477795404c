/*
 * Turns calls that name files by number into operations on stores, and remembers for each open set
 * a current record and, per index, where its key walk stopped. A call clears the error state,
 * resolves its number through the slots, joins the write transaction if the write lock is held,
 * calls the store, and then updates the current record or the walk. Initialise must come first,
 * and stop closes whatever is still open. Error state and key buffers are shared by the calls
 * without a mutex, so calls on one engine must not overlap.
 */
#include "platform/isam/engine.h"

#include "platform/isam/codes.h"
#include "platform/isam/keys.h"
#include "platform/isam/layout.h"
#include "platform/isam/store.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace isam {

namespace {

constexpr Position no_position = 0;
// Refused by add_key as a position, along with 0.
constexpr Position all_ones = 0xffffffff;

// One open data file with its indexes.
struct OpenSet {
    std::unique_ptr<Store> store; // null once the data file was deleted
    int data_file = -1;
    int index_numbers = 0; // the set owns data_file + 1 .. data_file + index_numbers
    // Stays where it was when a read fails, and also after the record is deleted, so that a walk
    // can go on from there.
    Position current = no_position;
    std::string image; // the current record's fixed part, which its keys come from
    std::vector<std::string> walk_keys; // per index: where the last key operation stopped
    // False means that the walk_keys entry holds no place to continue from, and next_key fails.
    std::vector<bool> walking;
};

// What one file number stands for; a null set marks the number as free. Several slots point to the
// same set, one for the data file and one for each index number.
struct Slot {
    OpenSet* set = nullptr;
    int index = -1; // -1: the data file
};

// Key-level operations leave isam_err as the last record-level operation or failure set it.
enum class Level { key, record }; // record-level operations clear isam_err on success

} // namespace

// The engine's whole state and the steps its public operations share. The slots and the batched
// list hold plain pointers into the sets owned by the sets vector, so a set must leave both before
// it is destroyed; close_set does this.
struct Engine::Impl {
    bool running = false;
    FileSharing sharing = FileSharing::between_processes;
    int files = 0;
    ErrorState state;
    std::vector<Slot> slots;
    std::vector<std::unique_ptr<OpenSet>> sets;
    bool lock_held = false;
    // Sets whose store began a transaction under the write lock. Releasing the lock ends each of
    // them, so a set may not be closed, nor lose its store, while it is still listed.
    std::vector<OpenSet*> batched;
    // Scratch space for the key an operation prepares. The next operation overwrites it, so
    // nothing may be kept here between calls.
    std::string key;
    std::string other_key;

    // Every operation begins here, so that a code left by an earlier call is not taken for its
    // own. isam_fil is not cleared: after a success it still names the file of the last failure.
    void start(Level level)
    {
        state.uerr_cod = 0;
        if (level == Level::record)
            state.isam_err = 0;
    }

    // Records a failure in both codes whatever the level, and returns the code so that callers can
    // write return fail(...). After a failed key operation isam_err therefore stays set until the
    // next record-level call.
    int fail(int code, int file)
    {
        state.uerr_cod = static_cast<std::int16_t>(code);
        state.isam_err = static_cast<std::int16_t>(code);
        state.isam_fil = static_cast<std::int16_t>(file);
        return code;
    }

    // Passes success through without touching the state, so a result can be returned whether it is
    // good or bad.
    int answer(int code, int file) { return code == code::ok ? code::ok : fail(code, file); }

    // ---- file numbers ----

    int slot_of(int file, Slot*& slot)
    {
        // Must come before the range check: without initialisation there are no slots to look in.
        if (!running)
            return code::not_initialised;
        if (file < 0 || file >= files)
            return code::bad_file_number;
        slot = &slots[static_cast<std::size_t>(file)];
        // A set whose data file was deleted can still hold index numbers. Testing the store here
        // lets callers of slot_of use it without a null check of their own.
        if (!slot->set || !slot->set->store)
            return code::file_not_open;
        return code::ok;
    }

    // Resolves a number that must be a data file. The kind is checked before join, so a wrong
    // number does not begin a transaction.
    int data_of(int file, OpenSet*& set)
    {
        Slot* slot = nullptr;
        if (const int rc = slot_of(file, slot); rc != code::ok)
            return rc;
        if (slot->index != -1)
            return code::wrong_file_kind;
        set = slot->set;
        return join(*set);
    }

    // Resolves a number that must be an index the store still has. The layout is asked as well as
    // the slot, because the index number alone does not prove that the store holds that index.
    int index_of(int file, OpenSet*& set, int& index)
    {
        Slot* slot = nullptr;
        if (const int rc = slot_of(file, slot); rc != code::ok)
            return rc;
        const Layout& layout = slot->set->store->layout();
        if (slot->index < 0 || !layout.index_file
            || static_cast<std::size_t>(slot->index) >= layout.indexes.size())
            return code::wrong_file_kind;
        set = slot->set;
        index = slot->index;
        return join(*set);
    }

    // Resolves a number of either kind and leaves index at -1 for a data file, which is how
    // read_walk and count_entries choose between records and keys.
    int any_of(int file, OpenSet*& set, int& index)
    {
        Slot* slot = nullptr;
        if (const int rc = slot_of(file, slot); rc != code::ok)
            return rc;
        set = slot->set;
        index = slot->index;
        // The size of walk_keys is the number of usable indexes; delete_file empties it when the
        // indexes are dropped.
        if (index >= 0 && index >= static_cast<int>(set->walk_keys.size()))
            return code::wrong_file_kind;
        return join(*set);
    }

    // While the write lock is held, a store's first use takes its write transaction.
    int join(OpenSet& set)
    {
        if (!lock_held || set.store->in_batch())
            return code::ok;
        const int rc = set.store->begin_batch();
        // Only a transaction that really began is listed, so the release of the lock does not end
        // one that failed to start.
        if (rc == code::ok)
            batched.push_back(&set);
        return rc;
    }

    // Finds count consecutive free numbers but does not reserve them; register_set takes them once
    // the store is open. A wanted number of -1 picks the lowest run that fits: with numbers 0 to 2
    // taken and a count of 3, first becomes 3.
    int claim(int wanted, int count, int& first)
    {
        // The range is tested by subtraction, which cannot overflow: with 10 files, a wanted
        // number of 8 and a count of 3, 3 exceeds the 2 numbers left. This also keeps is_free
        // inside the slots.
        if (wanted < -1 || wanted >= files || (wanted >= 0 && count > files - wanted))
            return code::bad_file_number;
        const auto is_free = [&](int from) {
            for (int n = from; n < from + count; ++n) {
                if (slots[static_cast<std::size_t>(n)].set)
                    return false;
            }
            return true;
        };
        if (wanted >= 0) {
            if (!is_free(wanted))
                return code::file_number_in_use;
            first = wanted;
            return code::ok;
        }
        // When count is larger than files the loop does not run, and the answer is the same as for
        // no free run.
        for (int n = 0; n + count <= files; ++n) {
            if (is_free(n)) {
                first = n;
                return code::ok;
            }
        }
        return code::file_number_in_use;
    }

    // Takes ownership of an opened store and hands out its numbers: with first 5 and three
    // indexes, the data file is 5 and the indexes are 6, 7 and 8. The range must have come from
    // claim, since slots are overwritten unchecked.
    OpenSet& register_set(std::unique_ptr<Store> store, int first, int index_numbers)
    {
        auto set = std::make_unique<OpenSet>();
        const Layout& layout = store->layout();
        set->data_file = first;
        set->index_numbers = index_numbers;
        // Sized by what is stored rather than by index_numbers: open_file gives no index numbers
        // even when the store has indexes.
        const std::size_t indexes = layout.index_file ? layout.indexes.size() : 0;
        set->walk_keys.assign(indexes, {});
        set->walking.assign(indexes, false);
        set->store = std::move(store);
        // The slots keep the set's own heap address, which stays the same when the vector of
        // owners grows or the unique_ptr moves.
        slots[static_cast<std::size_t>(first)] = {set.get(), -1};
        for (int i = 0; i < index_numbers; ++i)
            slots[static_cast<std::size_t>(first + 1 + i)] = {set.get(), i};
        sets.push_back(std::move(set));
        return *sets.back();
    }

    void release_index_numbers(OpenSet& set)
    {
        for (int i = 0; i < set.index_numbers; ++i)
            slots[static_cast<std::size_t>(set.data_file + 1 + i)] = {};
        // Makes a second call do nothing. Otherwise closing the set later would clear numbers that
        // another set has claimed in the meantime.
        set.index_numbers = 0;
    }

    // Ends this set's part of a locked batch early, before its store is closed, removed or loses
    // its indexes. Without an open batch it answers success.
    int end_batch(OpenSet& set)
    {
        const auto at = std::find(batched.begin(), batched.end(), &set);
        if (at == batched.end())
            return code::ok;
        // Unlisted before the transaction ends, so that the set is gone from the list even when
        // ending it fails and the lock's release cannot reach a destroyed set.
        batched.erase(at);
        return set.store->end_batch();
    }

    // Closes the store and forgets every number of the set.
    int close_set(OpenSet& set)
    {
        int rc = code::ok;
        if (set.store)
            rc = end_batch(set);
        release_index_numbers(set);
        // After delete_file the data file's number is free and may already belong to another set,
        // so it is cleared only if it still points here.
        if (set.data_file >= 0 && slots[static_cast<std::size_t>(set.data_file)].set == &set)
            slots[static_cast<std::size_t>(set.data_file)] = {};
        // Destroys the set and with it the store, so the reference passed in is dead from here on.
        // The result was taken earlier for that reason.
        std::erase_if(
            sets, [&](const std::unique_ptr<OpenSet>& held) { return held.get() == &set; });
        return rc;
    }

    // ---- current record ----

    static int record_length_of(const OpenSet& set) { return set.store->layout().record_length; }

    // Keeps the fixed part only: with a record length of 100, a variable record of 340 bytes
    // leaves its first 100 in the image, and a shorter one is filled up with zero bytes. Keys can
    // then be built from an image of known length.
    void make_current(OpenSet& set, Position position, std::string_view record)
    {
        const auto length = static_cast<std::size_t>(record_length_of(set));
        set.current = position;
        set.image.assign(record.substr(0, length));
        set.image.resize(length, '\0');
    }

    int deliver(OpenSet& set, Position position, std::string_view record, std::span<char> buffer)
    {
        // A variable record longer than the buffer is cut without an error, and
        // read_variable_record gives the whole of it. Buffer bytes beyond a shorter record are
        // left as they were.
        const std::size_t count = std::min(buffer.size(), record.size());
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (count > 0)
            std::memcpy(buffer.data(), record.data(), count);
        make_current(set, position, record);
        return code::ok;
    }

    // Builds the key from the image, without reading the store. This lets a walk start on an index
    // other than the one the record was read by.
    void current_record_key(const OpenSet& set, int index, std::string& out)
    {
        record_key(set.store->layout().indexes[static_cast<std::size_t>(index)], set.image,
            set.current, out);
    }

    // The fixed part must fit whole; only what follows it in a variable record may be cut.
    static bool buffer_fits(const OpenSet& set, std::span<char> buffer)
    {
        return buffer.size() >= static_cast<std::size_t>(record_length_of(set));
    }

    // Seeks a key and reads its record (see Store::read_by_key); the index's walk stops there.
    int read_via(OpenSet& set, int index, Seek how, std::string_view search, std::size_t match,
        std::span<char> buffer)
    {
        std::string_view found;
        std::string_view record;
        Position position = 0;
        // A failure returns before anything is changed, so both the current record and the index's
        // walk stay where they were. A failed seek_key_only, by contrast, ends the walk.
        if (const int rc
            = set.store->read_by_key(index, how, search, match, found, position, record);
            rc != code::ok)
            return rc;
        // The key is copied before anything else is asked of the store, since found is only a
        // view.
        set.walk_keys[static_cast<std::size_t>(index)].assign(found);
        set.walking[static_cast<std::size_t>(index)] = true;
        return deliver(set, position, record, buffer);
    }

    // Reads the first, last, next or previous record, by position for a data file and by key for
    // an index. Next and previous start from the current record, not from the place where the key
    // walk stopped. Reaching the end leaves the current record in place, so one can turn round
    // there.
    int read_walk(int file, Seek how, std::span<char> buffer)
    {
        start(Level::record);
        OpenSet* set = nullptr;
        int index = -1;
        if (const int rc = any_of(file, set, index); rc != code::ok)
            return fail(rc, file);
        if (!buffer_fits(*set, buffer))
            return fail(code::bad_record_length, file);
        const bool relative = how == Seek::after || how == Seek::before;
        if (relative && set->current == no_position)
            return fail(code::no_current_record, file);
        if (index < 0) {
            Position position = 0;
            std::string_view record;
            const int rc = set->store->seek_record(how, set->current, position, record);
            if (rc != code::ok)
                return fail(rc, file);
            return deliver(*set, position, record, buffer);
        }
        // On an index the starting place is the current record's key, with its position as suffix
        // if duplicates are allowed, so that stepping works within a run of equal keys.
        if (relative)
            current_record_key(*set, index, key);
        else
            key.clear();
        return answer(read_via(*set, index, how, key, 0, buffer), file);
    }

    int read_by_key(int file, Seek how, std::string_view search, std::span<char> buffer)
    {
        start(Level::record);
        if (search.size() > max_key_length)
            return fail(code::bad_key_length, file);
        OpenSet* set = nullptr;
        int index = -1;
        if (const int rc = index_of(file, set, index); rc != code::ok)
            return fail(rc, file);
        if (!buffer_fits(*set, buffer))
            return fail(code::bad_record_length, file);
        const IndexDef& def = set->store->layout().indexes[static_cast<std::size_t>(index)];
        search_key(def, search, key);
        // Only an equal read on a duplicate index needs the prefix search below; otherwise the
        // prepared key is sought as it is.
        if (how != Seek::exact || !def.duplicates)
            return answer(read_via(*set, index, how, key, 0, buffer), file);
        // Equal keys of a duplicate index differ in their position part: the first record
        // whose key part matches is the one.
        const auto part = static_cast<std::size_t>(key_part_length(def));
        // Zeros are the lowest suffix, so the search starts ahead of the equal keys. With a key
        // length of 14 the part is 10: bytes 10 to 13 are cleared, and the first 10 must match.
        std::fill(key.begin() + static_cast<std::ptrdiff_t>(part), key.end(), '\0');
        return answer(read_via(*set, index, Seek::at_or_after, key, part, buffer), file);
    }

    // A key on its own; with no search key, after the key where the index's walk stopped.
    FoundKey seek_key_only(int file, Seek how, std::optional<std::string_view> search)
    {
        start(Level::key);
        if (search && search->size() > max_key_length) {
            fail(code::bad_key_length, file);
            return {};
        }
        OpenSet* set = nullptr;
        int index = -1;
        if (const int rc = index_of(file, set, index); rc != code::ok) {
            fail(rc, file);
            return {};
        }
        const auto at = static_cast<std::size_t>(index);
        // No search key means go on from the walk, which must have stopped at a key; an empty
        // search key is a different request, as first_key shows.
        if (!search) {
            if (!set->walking[at]) {
                fail(code::no_current_record, file);
                return {};
            }
            // Copied rather than viewed, because the walk's own string is overwritten with the key
            // that is found.
            key = set->walk_keys[at];
        } else {
            search_key(set->store->layout().indexes[at], *search, key);
        }
        std::string_view found;
        Position position = 0;
        const int rc = set->store->seek_key(index, how, key, found, position);
        if (rc != code::ok) {
            // Any failure ends the walk, so a next_key after the last key fails with
            // no_current_record until another seek finds a key.
            set->walking[at] = false;
            // Finding nothing is a normal answer here: position 0 and an empty key, with uerr_cod
            // still 0. Only other codes are recorded, so callers tell the two apart by the error
            // state.
            if (rc != code::not_found)
                fail(rc, file);
            return {};
        }
        // The walk moves but the current record does not, so read_next on this index still starts
        // from the last record read.
        set->walk_keys[at].assign(found);
        set->walking[at] = true;
        return {position, std::string(found)};
    }

    // Fixed records must match the record length exactly. With variable_allowed and a variable
    // store, any length from the fixed part up to max_variable_record will do.
    int check_record(const OpenSet& set, std::string_view record, bool variable_allowed)
    {
        const auto length = static_cast<std::size_t>(record_length_of(set));
        if (variable_allowed && set.store->layout().variable)
            return record.size() >= length && record.size() <= max_variable_record
                ? code::ok
                : code::bad_record_length;
        return record.size() == length ? code::ok : code::bad_record_length;
    }

    int add(int file, std::string_view record, bool variable_allowed)
    {
        start(Level::record);
        OpenSet* set = nullptr;
        if (const int rc = data_of(file, set); rc != code::ok)
            return fail(rc, file);
        if (const int rc = check_record(*set, record, variable_allowed); rc != code::ok)
            return fail(rc, file);
        Position position = 0;
        if (const int rc = set->store->insert_record(record, position); rc != code::ok)
            return fail(rc, file);
        // Only a record that was stored becomes current; after a failed insert the former one
        // stays.
        make_current(*set, position, record);
        return code::ok;
    }

    int erase_current(int file)
    {
        start(Level::record);
        OpenSet* set = nullptr;
        if (const int rc = data_of(file, set); rc != code::ok)
            return fail(rc, file);
        if (set->current == no_position)
            return fail(code::no_current_record, file);
        // The position and image are kept after the delete, so read_next and read_previous can
        // still step from where the record lay.
        return answer(set->store->erase_record(set->current), file);
    }

    // Shared start of operations on the current record. A null answer means that the failure is
    // already recorded, and callers must not record it again.
    OpenSet* current_of(int file, Level level)
    {
        start(level);
        OpenSet* set = nullptr;
        if (const int rc = data_of(file, set); rc != code::ok) {
            fail(rc, file);
            return nullptr;
        }
        if (set->current == no_position) {
            fail(code::no_current_record, file);
            return nullptr;
        }
        return set;
    }

    static std::string data_file_path(const FileSetDef& set)
    {
        return set.path + data_file_extension;
    }
};

Engine::Engine()
    : impl_(std::make_unique<Impl>())
{
}

Engine::~Engine()
{
    // Does nothing if the engine was never initialised or is already stopped.
    stop();
}

int Engine::initialise(int buffers, int files, int sectors, FileSharing sharing)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (m.running)
        return m.fail(code::already_initialised, 0);
    // The numbers of buffers and sectors are only checked for being negative and are not used
    // otherwise; files fixes the range of file numbers until stop.
    if (buffers < 0 || sectors < 0 || files < 1 || files > max_files)
        return m.fail(code::bad_argument, 0);
    m.files = files;
    m.sharing = sharing;
    m.slots.assign(static_cast<std::size_t>(files), {});
    m.running = true;
    return code::ok;
}

void Engine::stop()
{
    Impl& m = *impl_;
    if (!m.running)
        return;
    // Ends the open transactions while their stores still exist. It needs running to be true, so
    // the flag is cleared last.
    write_lock(write_lock_release);
    // Each close_set removes its set from the vector, which is what ends the loop.
    while (!m.sets.empty())
        m.close_set(*m.sets.back());
    m.slots.clear();
    m.files = 0;
    m.lock_held = false;
    m.running = false;
}

bool Engine::running() const
{
    return impl_->running;
}

const ErrorState& Engine::state() const
{
    return impl_->state;
}

// ---- file sets ----

int Engine::create_file_set(FileSetDef& set)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, set.data_file);
    if (const int rc = check_definition(set); rc != code::ok)
        return m.fail(rc, set.data_file);
    const int count = 1 + static_cast<int>(set.indexes.size());
    int first = 0;
    // Claimed before the store is created, so that a clash of numbers leaves no new file on disk.
    if (const int rc = m.claim(set.data_file, count, first); rc != code::ok)
        return m.fail(rc, set.data_file);
    auto opened = Store::create(Impl::data_file_path(set), set.root, layout_of(set), m.sharing);
    if (opened.code != code::ok)
        return m.fail(opened.code, first);
    m.register_set(std::move(opened.store), first, count - 1);
    // The choice goes to assigned_file and data_file stays as asked, so a descriptor with -1 can
    // be used again and close_file_set can still find the set.
    set.assigned_file = first;
    return code::ok;
}

int Engine::open_file_set(FileSetDef& set)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, set.data_file);
    if (const int rc = check_definition(set); rc != code::ok)
        return m.fail(rc, set.data_file);
    const int count = 1 + static_cast<int>(set.indexes.size());
    int first = 0;
    if (const int rc = m.claim(set.data_file, count, first); rc != code::ok)
        return m.fail(rc, set.data_file);
    auto opened = Store::open(Impl::data_file_path(set), set.root, m.sharing);
    if (opened.code != code::ok)
        return m.fail(opened.code, first);
    // The stored layout can be judged only once the store is open. Each refusal below returns
    // before register_set, which drops the store again and leaves the claimed numbers free.
    const Layout& stored = opened.store->layout();
    // Missing indexes are reported under the first index's number, and before the definitions are
    // compared, so that the caller sees code 12 rather than 15.
    if (!set.indexes.empty() && !stored.index_file)
        return m.fail(code::file_not_found, first + 1);
    if (stored.index_file && !stored.indexes_complete)
        return m.fail(code::file_corrupt, first + 1);
    if (!same_keys(layout_of(set), stored))
        return m.fail(code::definition_differs, first);
    m.register_set(std::move(opened.store), first, count - 1);
    set.assigned_file = first;
    return code::ok;
}

int Engine::close_file_set(const FileSetDef& set)
{
    Impl& m = *impl_;
    m.start(Level::record);
    // A number asked for in the descriptor wins over the one assigned at create or open.
    const int file = set.data_file >= 0 ? set.data_file : set.assigned_file;
    Slot* slot = nullptr;
    if (const int rc = m.slot_of(file, slot); rc != code::ok)
        return m.fail(rc, file);
    if (slot->index != -1)
        return m.fail(code::wrong_file_kind, file);
    return m.answer(m.close_set(*slot->set), file);
}

int Engine::rebuild_file_set(FileSetDef& set)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, set.data_file);
    if (const int rc = check_definition(set); rc != code::ok)
        return m.fail(rc, set.data_file);
    // Works on the path alone: it claims no numbers and leaves the set unopened, so a failure is
    // reported under the number in the descriptor, which may be -1.
    return m.answer(Store::rebuild(Impl::data_file_path(set), set.root, layout_of(set)), set.data_file);
}

int Engine::open_file(
    int& file, std::string_view path, int /*mode: sharing is not modelled*/, std::string_view root)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, file);
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return m.fail(code::bad_argument, file);
    int first = 0;
    if (const int rc = m.claim(file, 1, first); rc != code::ok)
        return m.fail(rc, file);
    auto opened = Store::open(std::string(path), std::string(root), m.sharing);
    if (opened.code != code::ok)
        return m.fail(opened.code, first);
    // Takes the path as given, with no extension added, and compares no definition. With 0 index
    // numbers, only the data file can be reached by number, even if the store has indexes.
    m.register_set(std::move(opened.store), first, 0);
    file = first;
    return code::ok;
}

int Engine::close_file(int file)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, file);
    if (file < 0 || file >= m.files)
        return m.fail(code::bad_file_number, file);
    // Copied, because closing the set clears the slot itself. The set is looked up without
    // slot_of, which would refuse one whose data file is already deleted.
    const Slot slot = m.slots[static_cast<std::size_t>(file)];
    if (!slot.set)
        return m.fail(code::file_not_open, file);
    if (slot.index == -1 || !slot.set->store) {
        // A data file takes its indexes along; so does a set whose data file is gone.
        return m.answer(m.close_set(*slot.set), file);
    }
    // The indexes share one file, so closing any index number gives up all of the set's index
    // numbers, while the data file stays open.
    m.release_index_numbers(*slot.set);
    return code::ok;
}

int Engine::delete_file(int file)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, file);
    if (file < 0 || file >= m.files)
        return m.fail(code::bad_file_number, file);
    const Slot slot = m.slots[static_cast<std::size_t>(file)];
    OpenSet* set = slot.set;
    if (!set)
        return m.fail(code::file_not_open, file);
    if (slot.index > 0)
        return m.fail(code::wrong_file_kind, file); // an index inside the index file
    if (!set->store)
        return m.answer(m.close_set(*set), file); // the data file went first: nothing left
    // Index 0 stands for the whole index file: deleting it drops all the indexes and frees their
    // numbers, and the records remain.
    if (slot.index == 0) {
        m.end_batch(*set);
        const int rc = set->store->drop_indexes();
        if (rc != code::ok)
            return m.fail(rc, file);
        m.release_index_numbers(*set);
        // With no walk places left, any_of refuses index numbers for this set.
        set->walk_keys.clear();
        set->walking.clear();
        return code::ok;
    }
    m.end_batch(*set);
    // Path and root are copied first, since the store they are asked from is closed before its
    // file is removed.
    const std::string path = set->store->file();
    const std::string root = set->store->root();
    set->store.reset();
    const int rc = Store::remove(path, root);
    // The index numbers stay taken until they are deleted or closed in their turn.
    m.slots[static_cast<std::size_t>(file)] = {};
    // With no index numbers left, nothing could name the set any more, so it is closed now.
    if (set->index_numbers == 0)
        m.close_set(*set);
    return m.answer(rc, file);
}

int Engine::flush(int file)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, file);
    if (file == -1) {
        int result = code::ok;
        for (const auto& set : m.sets) {
            // After the first failure the remaining sets are not flushed, and that code is
            // reported under file -1. Sets whose data file was deleted have no store and are
            // skipped.
            if (set->store && result == code::ok)
                result = set->store->flush();
        }
        return m.answer(result, file);
    }
    Slot* slot = nullptr;
    if (const int rc = m.slot_of(file, slot); rc != code::ok)
        return m.fail(rc, file);
    // An index number flushes the same store as its data file's number.
    return m.answer(slot->set->store->flush(), file);
}

// ---- records ----

int Engine::add_record(int data_file, std::string_view record)
{
    // Even in a variable-length file, a record added this way must have exactly the fixed length.
    return impl_->add(data_file, record, false);
}

int Engine::add_variable_record(int data_file, std::string_view record)
{
    return impl_->add(data_file, record, true);
}

int Engine::rewrite_record(int data_file, std::string_view record)
{
    Impl& m = *impl_;
    OpenSet* set = m.current_of(data_file, Level::record);
    // The failure was recorded by current_of, so its code is read back from the state.
    if (!set)
        return m.state.uerr_cod;
    if (const int rc = m.check_record(*set, record, true); rc != code::ok)
        return m.fail(rc, data_file);
    if (const int rc = set->store->replace_record(set->current, record); rc != code::ok)
        return m.fail(rc, data_file);
    // The position stays but the image is renewed, so a later read_next on an index starts from
    // the record's new key.
    m.make_current(*set, set->current, record);
    return code::ok;
}

int Engine::delete_record(int data_file)
{
    return impl_->erase_current(data_file);
}

int Engine::delete_variable_record(int data_file)
{
    return impl_->erase_current(data_file);
}

int Engine::read_equal(int index, std::string_view key, std::span<char> buffer)
{
    return impl_->read_by_key(index, Seek::exact, key, buffer);
}

int Engine::read_at_or_after(int index, std::string_view key, std::span<char> buffer)
{
    return impl_->read_by_key(index, Seek::at_or_after, key, buffer);
}

int Engine::read_at_or_before(int index, std::string_view key, std::span<char> buffer)
{
    return impl_->read_by_key(index, Seek::at_or_before, key, buffer);
}

int Engine::read_first(int file, std::span<char> buffer)
{
    // Here and in the next three operations the number may be a data file or an index, which
    // decides the order of the records.
    return impl_->read_walk(file, Seek::first, buffer);
}

int Engine::read_last(int file, std::span<char> buffer)
{
    return impl_->read_walk(file, Seek::last, buffer);
}

int Engine::read_next(int file, std::span<char> buffer)
{
    return impl_->read_walk(file, Seek::after, buffer);
}

int Engine::read_previous(int file, std::span<char> buffer)
{
    return impl_->read_walk(file, Seek::before, buffer);
}

int Engine::read_at_position(int data_file, Position position, std::span<char> buffer)
{
    Impl& m = *impl_;
    m.start(Level::record);
    OpenSet* set = nullptr;
    if (const int rc = m.data_of(data_file, set); rc != code::ok)
        return m.fail(rc, data_file);
    if (!Impl::buffer_fits(*set, buffer))
        return m.fail(code::bad_record_length, data_file);
    // Position 0 means no record, so it is answered without asking the store.
    if (position == no_position)
        return m.fail(code::not_found, data_file);
    std::string_view record;
    if (const int rc = set->store->read_record(position, record); rc != code::ok)
        return m.fail(rc, data_file);
    return m.deliver(*set, position, record, buffer);
}

std::optional<std::string> Engine::read_variable_record(int data_file)
{
    Impl& m = *impl_;
    OpenSet* set = m.current_of(data_file, Level::record);
    if (!set)
        return std::nullopt;
    std::string_view record;
    // Read from the store again, because the image holds only the fixed part.
    if (const int rc = set->store->read_record(set->current, record); rc != code::ok) {
        m.fail(rc, data_file);
        return std::nullopt;
    }
    // Returned as a copy of its own; nullopt marks a failure, so an empty string cannot be
    // mistaken for one.
    return std::string(record);
}

int Engine::variable_record_length(int data_file)
{
    Impl& m = *impl_;
    OpenSet* set = m.current_of(data_file, Level::key);
    if (!set)
        return 0;
    std::string_view record;
    if (const int rc = set->store->read_record(set->current, record); rc != code::ok) {
        m.fail(rc, data_file);
        // Length 0 alone does not prove a failure; uerr_cod tells.
        return 0;
    }
    return static_cast<int>(record.size());
}

int Engine::set_current_record(int data_file, Position position, std::string_view record)
{
    Impl& m = *impl_;
    m.start(Level::key);
    OpenSet* set = nullptr;
    if (const int rc = m.data_of(data_file, set); rc != code::ok)
        return m.fail(rc, data_file);
    // Position and record are taken from the caller without looking in the store, and later keys
    // are built from these bytes. Position 0 leaves the set with no current record.
    m.make_current(*set, position, record);
    return code::ok;
}

Position Engine::current_position(int file)
{
    Impl& m = *impl_;
    m.start(Level::key);
    Slot* slot = nullptr;
    if (const int rc = m.slot_of(file, slot); rc != code::ok) {
        m.fail(rc, file);
        return no_position;
    }
    // Any number of the set will do, and no transaction is begun. 0 with uerr_cod 0 means that
    // there is no current record.
    return slot->set->current;
}

int Engine::record_length(int data_file)
{
    Impl& m = *impl_;
    m.start(Level::key);
    Slot* slot = nullptr;
    if (const int rc = m.slot_of(data_file, slot); rc != code::ok) {
        m.fail(rc, data_file);
        return 0;
    }
    if (slot->index != -1) {
        m.fail(code::wrong_file_kind, data_file);
        return 0;
    }
    // For variable records this is the length of the fixed part.
    return Impl::record_length_of(*slot->set);
}

// ---- keys ----

int Engine::add_key(int index, std::string_view key, Position position)
{
    Impl& m = *impl_;
    m.start(Level::key);
    if (key.size() > max_key_length)
        return m.fail(code::bad_key_length, index);
    if (position == no_position || position == all_ones)
        return m.fail(code::bad_argument, index);
    OpenSet* set = nullptr;
    int at = -1;
    if (const int rc = m.index_of(index, set, at); rc != code::ok)
        return m.fail(rc, index);
    // Puts the key into the form the index stores, including the position for a duplicate index.
    // Neither the current record nor the walk is changed by adding or deleting a key.
    entry_key(set->store->layout().indexes[static_cast<std::size_t>(at)], key, position, m.key);
    return m.answer(set->store->insert_key(at, m.key, position), index);
}

int Engine::delete_key(int index, std::string_view key, Position position)
{
    Impl& m = *impl_;
    m.start(Level::key);
    if (key.size() > max_key_length)
        return m.fail(code::bad_key_length, index);
    OpenSet* set = nullptr;
    int at = -1;
    if (const int rc = m.index_of(index, set, at); rc != code::ok)
        return m.fail(rc, index);
    entry_key(set->store->layout().indexes[static_cast<std::size_t>(at)], key, position, m.key);
    // The position goes along so that the store can tell a missing key (4) from one that belongs
    // to another record (3).
    return m.answer(set->store->erase_key(at, m.key, position), index);
}

Position Engine::find_key(int index, std::string_view key)
{
    // Position 0 means not found. Unlike read_equal, this does not clear the suffix of a duplicate
    // index and search by the key part.
    return impl_->seek_key_only(index, Seek::exact, key).position;
}

FoundKey Engine::first_key(int index)
{
    // An empty key is passed rather than nullopt, which would demand a walk already under way.
    return impl_->seek_key_only(index, Seek::first, std::string_view());
}

FoundKey Engine::key_at_or_after(int index, std::string_view key)
{
    return impl_->seek_key_only(index, Seek::at_or_after, key);
}

FoundKey Engine::key_after(int index, std::string_view key)
{
    return impl_->seek_key_only(index, Seek::after, key);
}

FoundKey Engine::next_key(int index)
{
    return impl_->seek_key_only(index, Seek::after, std::nullopt);
}

FoundKey Engine::key_at_percent(int index, int percent)
{
    Impl& m = *impl_;
    m.start(Level::key);
    if (percent < 0 || percent > 100) {
        m.fail(code::bad_argument, index);
        return {};
    }
    OpenSet* set = nullptr;
    int at = -1;
    if (const int rc = m.index_of(index, set, at); rc != code::ok) {
        m.fail(rc, index);
        return {};
    }
    long total = 0;
    if (const int rc = set->store->count_index_keys(at, total); rc != code::ok) {
        m.fail(rc, index);
        return {};
    }
    const auto slot = static_cast<std::size_t>(at);
    // An empty index gives position 0 and no error, and leaves no walk to continue.
    if (total == 0) {
        set->walking[slot] = false;
        return {};
    }
    // Entries are counted from 0, so the last one is total - 1. With 200 keys, 50 percent gives
    // entry 100, while 100 percent gives 200 and is held to 199.
    const long nth = std::min(total - 1, static_cast<long>(percent) * total / 100);
    std::string_view found;
    Position position = 0;
    if (const int rc = set->store->key_at(at, nth, found, position); rc != code::ok) {
        set->walking[slot] = false;
        m.fail(rc, index);
        return {};
    }
    // The walk stops here, so next_key goes on from the key at this percentage.
    set->walk_keys[slot].assign(found);
    set->walking[slot] = true;
    return {position, std::string(found)};
}

FoundKey Engine::current_key(int index)
{
    Impl& m = *impl_;
    m.start(Level::key);
    OpenSet* set = nullptr;
    int at = -1;
    if (const int rc = m.index_of(index, set, at); rc != code::ok) {
        m.fail(rc, index);
        return {};
    }
    if (set->current == no_position) {
        m.fail(code::no_current_record, index);
        return {};
    }
    FoundKey found;
    found.position = set->current;
    // Built from the image, so it also works on an index the record was not read by, and the walk
    // does not move.
    m.current_record_key(*set, at, found.key);
    return found;
}

long Engine::count_range(int index, std::string_view low, std::string_view high)
{
    Impl& m = *impl_;
    m.start(Level::key);
    if (low.size() > max_key_length || high.size() > max_key_length) {
        m.fail(code::bad_key_length, index);
        return 0;
    }
    OpenSet* set = nullptr;
    int at = -1;
    if (const int rc = m.index_of(index, set, at); rc != code::ok) {
        m.fail(rc, index);
        return 0;
    }
    const IndexDef& def = set->store->layout().indexes[static_cast<std::size_t>(at)];
    search_key(def, low, m.key);
    // Both bounds are needed at once, hence the second buffer; sharing one would overwrite the low
    // key.
    search_key(def, high, m.other_key);
    long count = 0;
    if (const int rc = set->store->count_keys(at, m.key, m.other_key, count); rc != code::ok) {
        m.fail(rc, index);
        return 0;
    }
    return count;
}

long Engine::count_entries(int file)
{
    Impl& m = *impl_;
    m.start(Level::key);
    OpenSet* set = nullptr;
    int at = -1;
    if (const int rc = m.any_of(file, set, at); rc != code::ok) {
        m.fail(rc, file);
        return 0;
    }
    long count = 0;
    const int rc
        = at < 0 ? set->store->count_records(count) : set->store->count_index_keys(at, count);
    if (rc != code::ok)
        m.fail(rc, file);
    return count;
}

std::string Engine::build_key(int index, std::string_view record, Position suffix)
{
    Impl& m = *impl_;
    m.start(Level::key);
    Slot* slot = nullptr;
    // Only the layout is needed, so slot_of is used rather than index_of, and building a key does
    // not begin a transaction under the write lock.
    if (const int rc = m.slot_of(index, slot); rc != code::ok) {
        m.fail(rc, index);
        return {};
    }
    const Layout& layout = slot->set->store->layout();
    if (slot->index < 0 || static_cast<std::size_t>(slot->index) >= layout.indexes.size()) {
        m.fail(code::wrong_file_kind, index);
        return {};
    }
    const IndexDef& def = layout.indexes[static_cast<std::size_t>(slot->index)];
    // The record must reach the end of the bytes the key segments take; it need not be a whole
    // record.
    if (record.size() < static_cast<std::size_t>(record_bytes_needed(def))) {
        m.fail(code::bad_record_length, index);
        return {};
    }
    std::string key;
    record_key(def, record, suffix, key);
    return key;
}

// ---- write lock ----

int Engine::write_lock(int mode)
{
    Impl& m = *impl_;
    m.start(Level::record);
    if (!m.running)
        return m.fail(code::not_initialised, 0);
    if (mode == write_lock_take) {
        if (m.lock_held)
            return m.fail(code::lock_held, 0);
        // Taking the lock only sets this flag. Each store begins its transaction in join, when it
        // is first used, so sets that are not touched are not held.
        m.lock_held = true;
        return code::ok;
    }
    if (mode != write_lock_release)
        return m.fail(code::bad_argument, 0);
    int result = code::ok;
    int failed_file = 0;
    // All batches are ended even if one fails, and the first failure is reported with its data
    // file's number. Stopping early would leave the later stores in their transactions.
    for (OpenSet* set : m.batched) {
        const int rc = set->store->end_batch();
        if (rc != code::ok && result == code::ok) {
            result = rc;
            failed_file = set->data_file;
        }
    }
    // Cleared whatever the result, so the lock can be taken again after a failure. A release
    // without a lock finds the list empty and answers 0.
    m.batched.clear();
    m.lock_held = false;
    return m.answer(result, failed_file);
}

} // namespace isam
