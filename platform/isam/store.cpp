/*
 * Keeps records in an LMDB tree ordered by position, with a further tree per index that maps a key
 * to its record's position, and a meta tree holding the layout and the next position to hand out.
 * Reads go through reader(), which picks the open write transaction or a renewed snapshot, and
 * through cached cursors. Writes travel as a Step through run() to apply() and are committed at
 * once, or logged until end_batch() so that they can be replayed after the map had to grow.
 * rebuild() opens the file for itself and remakes the index trees from the records.
 */
#include "platform/isam/store.h"

#include "platform/isam/codes.h"
#include "platform/isam/keys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <lmdb.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace isam {

namespace {

constexpr std::size_t initial_map_size = std::size_t(32) << 20;
// A store kept for this process has a file as large as its map: it starts small and doubles.
constexpr std::size_t initial_private_map_size = std::size_t(128) << 10;
// One tebibyte. Doubling reaches it from 32 MiB in 15 steps and from 128 KiB in 23, so a growing
// map meets this limit before max_growths runs out.
constexpr std::size_t largest_map_size = std::size_t(1) << 40;
constexpr int max_growths = 40;
// Records indexed per transaction by rebuild(); the bound keeps one transaction from collecting
// the changed pages of a whole large store.
constexpr long rebuild_chunk = 20000;
constexpr const char* layout_key = "layout";
constexpr const char* next_key = "next";
// Marks that no position is left. The highest position a record can get is therefore 0xfffffffe,
// and 0 is no position either: apply_insert takes it as a request for a new one.
constexpr Position exhausted = 0xffffffff;

// LMDB must not open one file twice in a process (closing either would drop the other's
// locks), so every open store's file identity is noted here.
struct OpenFiles {
    std::mutex mutex;
    // Device and inode rather than the path, so that two names or links for one file give the same
    // entry.
    std::set<std::pair<unsigned long, unsigned long>> identities;
};

// Never destroyed: engines held in static objects close their stores during exit, possibly
// after this function's static would have been destroyed.
OpenFiles& open_files()
{
    // A union does not destroy its members by itself, so the empty destructor leaves files alive,
    // and for the same reason the constructor has to start it explicitly.
    union Kept {
        OpenFiles files;
        Kept()
            : files()
        {
        }
        ~Kept() { }
    };
    static Kept kept;
    return kept.files;
}

// The answer can be outdated as soon as the lock is released. It serves as an early check; the
// insert at the end of open_environment is what decides between two opens.
bool is_open_here(unsigned long device, unsigned long inode)
{
    auto& files = open_files();
    std::lock_guard lock(files.mutex);
    return files.identities.count({device, inode}) != 0;
}

// The result points at the caller's bytes without copying them, so they must outlive the LMDB
// call. The const_cast is needed because MDB_val has one pointer type for input and output; LMDB
// does not write through a key or value handed to it this way.
MDB_val val(std::string_view bytes)
{
    return MDB_val {bytes.size(), const_cast<char*>(bytes.data())};
}

// Takes a reference because the result points at the variable itself. The bytes are in the
// machine's own order, which MDB_INTEGERKEY requires for the keys of the data tree; index values
// are stored the same way.
MDB_val val(Position& position)
{
    return MDB_val {sizeof position, &position};
}

// Points into LMDB's pages, so the view holds until the transaction ends or, in a write
// transaction, until the next change.
std::string_view view(const MDB_val& value)
{
    return {static_cast<const char*>(value.mv_data), value.mv_size};
}

// Copied with memcpy because LMDB does not promise alignment for values. A value of another size
// yields 0, which is no record's position.
Position position_of(const MDB_val& value)
{
    Position position = 0;
    if (value.mv_size == sizeof position)
        std::memcpy(&position, value.mv_data, sizeof position);
    return position;
}

// Names count from one: index 0 lives in "index.1". rebuild() finds old index trees by the part
// before the number, so the prefix must stay the same in both places.
std::string index_tree_name(std::size_t index)
{
    return "index." + std::to_string(index + 1);
}

// Lowest byte first, whatever the machine: 258 becomes the bytes 02 01 00 00. Used for the next
// position in the meta tree, unlike the native form that val(Position&) gives.
std::string encode_position(Position position)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((position >> (8 * i)) & 0xff));
    return out;
}

std::optional<Position> decode_position(std::string_view bytes)
{
    if (bytes.size() != 4)
        return std::nullopt;
    Position position = 0;
    // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would
    // otherwise be extended with ones and spoil the higher bytes.
    for (int i = 0; i < 4; ++i)
        position |= Position(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return position;
}

// Whatever is not a damaged file or a shortage of descriptors is reported as file_not_found,
// including refusals such as missing permission.
int open_failure(int rc)
{
    if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED)
        return code::file_corrupt;
    if (rc == EMFILE || rc == ENFILE)
        return code::out_of_descriptors;
    return code::file_not_found;
}

// The locks that tell processes sharing a file from one keeping it to itself: every sharing
// process holds a read lock on it, the keeping one a write lock. They belong to the open file
// description, so no other descriptor of the process drops them.
bool lock_file(int fd, short type)
{
    // Zeroed fields matter here: l_len 0 covers the file to its end however far it grows, and
    // l_pid must be 0 for this kind of lock. F_OFD_SETLK does not wait, so a conflict comes back
    // at once as EAGAIN or EACCES in errno, which the callers read.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Positions the cursor for a seek relative to key. MDB_NOTFOUND when nothing qualifies.
int position_cursor(MDB_cursor* cursor, Seek how, MDB_val search, MDB_val& key, MDB_val& value,
    bool cursor_is_stable)
{
    const auto equal = [&](const MDB_val& a) {
        return a.mv_size == search.mv_size
            && std::memcmp(a.mv_data, search.mv_data, search.mv_size) == 0;
    };
    switch (how) {
    case Seek::first:
        return mdb_cursor_get(cursor, &key, &value, MDB_FIRST);
    case Seek::last:
        return mdb_cursor_get(cursor, &key, &value, MDB_LAST);
    // MDB_SET_KEY also hands back the stored key, so key afterwards points into the tree and no
    // longer at the caller's search bytes.
    case Seek::exact:
        key = search;
        return mdb_cursor_get(cursor, &key, &value, MDB_SET_KEY);
    case Seek::at_or_after:
        key = search;
        return mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE);
    case Seek::after:
    case Seek::before: {
        // cursor_is_stable is passed as false while a write transaction is open, because changes
        // made there may have moved what the cursor stands on; the key is then looked up anew.
        const MDB_cursor_op step = how == Seek::after ? MDB_NEXT : MDB_PREV;
        // A walk goes on from where the previous call left the cursor: no new descent.
        if (cursor_is_stable && mdb_cursor_get(cursor, &key, &value, MDB_GET_CURRENT) == 0
            && equal(key))
            return mdb_cursor_get(cursor, &key, &value, step);
        // With keys A and C, after A lands on A and must step on to C, whereas after B lands on C
        // already and must not step. Before B also lands on C, and the step back gives A.
        key = search;
        int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE);
        if (how == Seek::after) {
            if (rc == 0 && equal(key))
                rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT);
            return rc;
        }
        // Nothing at or after the key means that every key is smaller, so the last one is the
        // answer. In an empty tree MDB_LAST reports MDB_NOTFOUND as well.
        if (rc == MDB_NOTFOUND)
            return mdb_cursor_get(cursor, &key, &value, MDB_LAST);
        return rc == 0 ? mdb_cursor_get(cursor, &key, &value, MDB_PREV) : rc;
    }
    case Seek::at_or_before: {
        key = search;
        int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE);
        if (rc == MDB_NOTFOUND)
            return mdb_cursor_get(cursor, &key, &value, MDB_LAST);
        // With keys A and C, a search for C stays on C, while a search for B lands on C and steps
        // back to A.
        if (rc == 0 && !equal(key))
            rc = mdb_cursor_get(cursor, &key, &value, MDB_PREV);
        return rc;
    }
    }
    return EINVAL;
}

} // namespace

// ---- opening and closing ----

int Store::open_environment(const std::string& file, const std::string& root, bool create,
    FileSharing sharing, Store& store)
{
    // The store is filled in step by step. On an early return the environment and files set so far
    // are left for the destructor to close, so a caller must discard the store after any code but
    // ok.
    const bool private_file = sharing == FileSharing::this_process_only;
    store.sharing_ = sharing;
    auto store_files = std::make_unique<StoreFiles>();
    if (const int rc = store_files->open(file, root, create); rc != code::ok)
        return rc;
    store.files_ = std::move(store_files);
    struct stat info { };
    if (::fstat(store.files_->data_descriptor(), &info) != 0)
        return code::io_error;
    // Refused before mdb_env_open, because opening the file a second time and closing it again
    // could already drop the locks of the store that has it open.
    if (!create && is_open_here(info.st_dev, info.st_ino))
        return code::file_already_open;
    // Another process that keeps the file to itself, or (for one that would) shares it, is
    // found before anything touches the file. A sharing process keeps its read lock.
    if (!lock_file(store.files_->data_descriptor(), private_file ? F_WRLCK : F_RDLCK))
        return errno == EAGAIN || errno == EACCES ? code::file_in_use : code::io_error;
    // For a private file the write lock was only a probe. It has to be given up here, since LMDB
    // opens its own descriptor and the lock taken on that one further down would conflict with
    // this one.
    if (private_file)
        lock_file(store.files_->data_descriptor(), F_UNLCK);
    else if (const int rc = store.files_->open_lock(); rc != code::ok)
        return rc;

    if (mdb_env_create(&store.env_) != 0) {
        store.env_ = nullptr;
        return create ? code::cannot_create : code::io_error;
    }
    // An existing file raises the starting size. A private file of 300000 bytes is rounded up to
    // the next 64 KiB, giving 327680; a shared file of 20 MiB is doubled to 40 MiB, which exceeds
    // the 32 MiB minimum and leaves room for growth.
    std::size_t map_size = private_file ? initial_private_map_size : initial_map_size;
    // A file kept for this process is as large as its last map already.
    if (!create && private_file)
        map_size = std::max(map_size,
            (static_cast<std::size_t>(info.st_size) + 0xffff) & ~std::size_t(0xffff));
    else if (!create)
        map_size = std::max(map_size,
            (static_cast<std::size_t>(info.st_size) * 2 + 0xfffff) & ~std::size_t(0xfffff));
    // The limit on named trees has to be set before mdb_env_open. The two extra ones are "meta"
    // and "data".
    mdb_env_set_maxdbs(store.env_, max_indexes + 2);
    mdb_env_set_mapsize(store.env_, map_size);
    const std::string& name = store.files_->name_for_lmdb();
    if (name.empty())
        return create ? code::cannot_create : code::io_error;
    // Kept for this process: no lock file, and the map is written to directly, so that LMDB
    // holds the file by one descriptor.
    const unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | (private_file ? MDB_NOLOCK | MDB_WRITEMAP : 0);
    // MDB_NOTLS ties a reader slot to its transaction object instead of the thread, which suits
    // the long-lived read_txn_. If the open fails, env_ must still be closed, and the destructor
    // does so.
    const int rc = mdb_env_open(store.env_, name.c_str(), flags, 0600);
    store.files_->forget_name();
    if (rc != 0)
        return create && rc != EMFILE && rc != ENFILE ? code::cannot_create : open_failure(rc);

    // The identity is taken from LMDB's own descriptor, so that what gets noted is the file
    // actually mapped and not merely the one the path led to earlier.
    int descriptor = -1;
    struct stat opened { };
    if (mdb_env_get_fd(store.env_, &descriptor) != 0 || ::fstat(descriptor, &opened) != 0)
        return code::io_error;
    if (private_file) {
        // This lock lasts as long as LMDB keeps its descriptor open, that is, until the
        // environment is closed. Only after it is held are the descriptors used for the probe
        // given up.
        if (!lock_file(descriptor, F_WRLCK))
            return errno == EAGAIN || errno == EACCES ? code::file_in_use : code::io_error;
        store.files_->close_descriptors();
        MDB_envinfo map {};
        mdb_env_info(store.env_, &map);
        if (const int reserved = store.reserve_map(map.me_mapsize); reserved != code::ok)
            return reserved;
    }
    {
        auto& files = open_files();
        std::lock_guard lock(files.mutex);
        // A failed insert means another store of this process opened the file after the early
        // check. file_ is still empty then, so the destructor of this store leaves the other one's
        // entry in place.
        if (!files.identities.insert({opened.st_dev, opened.st_ino}).second)
            return code::file_already_open;
    }
    store.identity_device_ = opened.st_dev;
    store.identity_inode_ = opened.st_ino;
    // A non-empty file_ tells the destructor that the identity has been registered and must be
    // erased.
    store.file_ = file;
    store.root_ = root;
    // A process that died while reading leaves its slot in the shared reader table, and an old
    // snapshot there stops LMDB from reusing freed pages. A private file has no such table.
    int stale = 0;
    if (!private_file)
        mdb_reader_check(store.env_, &stale);
    MDB_stat stat {};
    if (mdb_env_stat(store.env_, &stat) == 0 && stat.ms_psize > 0)
        store.page_size_ = stat.ms_psize;
    return code::ok;
}

int Store::reserve_map(std::size_t size)
{
    // The private map is written directly, and touching a page for which the disk has no room
    // would kill the process with a signal. Reserving the blocks beforehand turns that into an
    // error code. posix_fallocate returns the error instead of setting errno; a file system that
    // cannot reserve is accepted.
    if (sharing_ != FileSharing::this_process_only)
        return code::ok;
    int descriptor = -1;
    if (mdb_env_get_fd(env_, &descriptor) != 0)
        return code::io_error;
    const int rc = ::posix_fallocate(descriptor, 0, static_cast<off_t>(size));
    return rc == 0 || rc == EOPNOTSUPP ? code::ok : code::map_cannot_grow;
}

// Opens the trees the layout names (creating them when asked) in a transaction of its own.
int Store::open_trees(bool create)
{
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, create ? 0 : MDB_RDONLY, &txn) != 0)
        return code::io_error;
    const unsigned add = create ? MDB_CREATE : 0;
    int rc = mdb_dbi_open(txn, "meta", add, &meta_dbi_);
    if (rc == 0)
        rc = mdb_dbi_open(txn, "data", add | MDB_INTEGERKEY, &data_dbi_);
    // The layout has to be read before the index trees are opened, because it says how many there
    // are. A missing entry and one that cannot be decoded both leave stored empty and count as a
    // corrupt file.
    if (rc == 0 && !create) {
        MDB_val key = val(std::string_view(layout_key));
        MDB_val value;
        rc = mdb_get(txn, meta_dbi_, &key, &value);
        std::optional<Layout> stored;
        if (rc == 0)
            stored = decode_layout(view(value));
        if (!stored)
            rc = MDB_CORRUPTED;
        else
            layout_ = std::move(*stored);
    }
    if (rc == 0 && create) {
        MDB_val key = val(std::string_view(layout_key));
        const std::string bytes = encode_layout(layout_);
        MDB_val value = val(bytes);
        rc = mdb_put(txn, meta_dbi_, &key, &value, 0);
        // Positions start at 1, since 0 stands for no position.
        const std::string next = encode_position(1);
        MDB_val next_name = val(std::string_view(next_key));
        MDB_val next_value = val(next);
        if (rc == 0)
            rc = mdb_put(txn, meta_dbi_, &next_name, &next_value, 0);
    }
    index_dbis_.clear();
    // Without an index file index_dbis_ stays empty, and the bounds checks in the key methods then
    // answer wrong_file_kind for any index number.
    if (layout_.index_file) {
        for (std::size_t i = 0; rc == 0 && i < layout_.indexes.size(); ++i) {
            MDB_dbi dbi = 0;
            rc = mdb_dbi_open(txn, index_tree_name(i).c_str(), add, &dbi);
            index_dbis_.push_back(dbi);
        }
    }
    if (rc != 0) {
        mdb_txn_abort(txn);
        index_dbis_.clear();
        if (create)
            return code::cannot_create;
        return rc == MDB_NOTFOUND || rc == MDB_CORRUPTED || rc == MDB_INCOMPATIBLE
            ? code::file_corrupt
            : code::io_error;
    }
    // The commit is needed even for a read-only transaction: it keeps the tree handles for later
    // transactions, whereas an abort closes those opened in it.
    if (mdb_txn_commit(txn) != 0)
        return create ? code::cannot_create : code::io_error;
    // Slot 0 belongs to the data tree and slot i + 1 to index i, as cursor() computes it.
    read_cursors_.assign(1 + index_dbis_.size(), nullptr);
    write_cursors_.assign(1 + index_dbis_.size(), nullptr);
    return code::ok;
}

// The caller's index_file and indexes_complete are ignored: a new set has an index file exactly
// when it defines indexes, and empty indexes over no records are complete.
Store::Opened Store::create(
    const std::string& file, const std::string& root, const Layout& layout, FileSharing sharing)
{
    std::unique_ptr<Store> store(new Store);
    store->layout_ = layout;
    store->layout_.index_file = !layout.indexes.empty();
    store->layout_.indexes_complete = true;
    int rc = open_environment(file, root, true, sharing, *store);
    if (rc == code::ok)
        rc = store->open_trees(true);
    if (rc != code::ok) {
        // Set only if StoreFiles::open succeeded; when that step itself fails, whatever lies at
        // the path is left alone. The store is reset before the removal so that LMDB has closed
        // the file by then.
        const bool made = store->files_ != nullptr;
        store.reset();
        if (made)
            StoreFiles::remove(file, root);
        return {rc, nullptr};
    }
    return {code::ok, std::move(store)};
}

Store::Opened Store::open(const std::string& file, const std::string& root, FileSharing sharing)
{
    std::unique_ptr<Store> store(new Store);
    int rc = open_environment(file, root, false, sharing, *store);
    if (rc == code::ok)
        rc = store->open_trees(false);
    if (rc != code::ok)
        return {rc, nullptr};
    return {code::ok, std::move(store)};
}

int Store::remove(const std::string& file, const std::string& root)
{
    return StoreFiles::remove(file, root);
}

// The order matters: cursors and transactions go before the environment they belong to, and the
// identity is erased after mdb_env_close, so that no other store of this process can open the file
// while LMDB still has it. A batch that was not ended is lost.
Store::~Store()
{
    if (write_txn_)
        mdb_txn_abort(write_txn_);
    close_read_cursors();
    if (read_txn_)
        mdb_txn_abort(read_txn_);
    if (env_)
        mdb_env_close(env_);
    if (!file_.empty()) {
        auto& files = open_files();
        std::lock_guard lock(files.mutex);
        files.identities.erase({identity_device_, identity_inode_});
    }
}

// A negative index means the data tree. The upper bound is not checked here, so callers must have
// compared the index with index_dbis_ first.
unsigned Store::tree(int index) const
{
    return index < 0 ? data_dbi_ : index_dbis_[static_cast<std::size_t>(index)];
}

// ---- transactions ----

int Store::mdb_failure(int rc)
{
    if (rc == MDB_MAP_FULL)
        return code::map_cannot_grow;
    if (rc == MDB_TXN_FULL)
        return code::transaction_too_large;
    return code::io_error;
}

// LMDB does not free the cursors of a read-only transaction with it, unlike those of a write
// transaction, so they are closed one by one.
void Store::close_read_cursors()
{
    for (MDB_cursor*& cursor : read_cursors_) {
        if (cursor)
            mdb_cursor_close(cursor);
        cursor = nullptr;
    }
}

// A reset gives up the snapshot, which would otherwise keep old pages from being reused, but
// leaves the transaction object and its cursors ready for a cheap renewal in reader().
void Store::end_reader()
{
    if (read_txn_ && read_live_)
        mdb_txn_reset(read_txn_);
    read_live_ = false;
}

// A size of 0 makes LMDB take over the size recorded in the file, which another process has
// enlarged. The reader is ended first because the map must not be replaced under an active
// transaction.
int Store::adopt_map_size()
{
    end_reader();
    return mdb_env_set_mapsize(env_, 0) == 0 ? code::ok : code::io_error;
}

// The transaction that reads go through: the write transaction while there is one, else a
// long-lived read transaction that is renewed whenever a newer commit exists.
int Store::reader(MDB_txn*& txn)
{
    if (broken_)
        return code::io_error;
    // Reads inside a batch thus see the batch's own uncommitted steps.
    if (write_txn_) {
        txn = write_txn_;
        return code::ok;
    }
    if (read_live_) {
        MDB_envinfo info {};
        mdb_env_info(env_, &info);
        // Equal numbers mean nothing was committed since the snapshot was taken, so it can go on
        // being used and its cursors keep their places. Otherwise the snapshot is dropped, and
        // views returned by earlier reads are no longer valid.
        if (info.me_last_txnid == mdb_txn_id(read_txn_)) {
            txn = read_txn_;
            return code::ok;
        }
        end_reader();
    }
    // With no transaction to renew, any non-zero code will do: it leads to the branch that begins
    // a new one.
    int rc = read_txn_ ? mdb_txn_renew(read_txn_) : MDB_BAD_TXN;
    if (rc != 0) {
        close_read_cursors();
        if (read_txn_)
            mdb_txn_abort(read_txn_);
        read_txn_ = nullptr;
        rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_txn_);
        if (rc == MDB_MAP_RESIZED && adopt_map_size() == code::ok)
            rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_txn_);
        if (rc != 0) {
            read_txn_ = nullptr;
            return code::io_error;
        }
    } else {
        // The cursors must be bound to the renewed transaction before use. They lose their place
        // by it, so the next relative seek searches for its key instead of stepping on.
        for (MDB_cursor*& cursor : read_cursors_) {
            if (cursor && mdb_cursor_renew(read_txn_, cursor) != 0) {
                mdb_cursor_close(cursor); // a new one is opened when next needed
                cursor = nullptr;
            }
        }
    }
    read_live_ = true;
    txn = read_txn_;
    return code::ok;
}

// A cursor on the tree in txn (which reader gave), kept for the next call.
MDB_cursor* Store::cursor(MDB_txn* txn, int tree_number)
{
    // The two caches are kept apart because a cursor works only in its own transaction. Tree -1,
    // the data tree, takes slot 0, and index 2 takes slot 3.
    auto& cache = write_txn_ ? write_cursors_ : read_cursors_;
    MDB_cursor*& cursor = cache[static_cast<std::size_t>(tree_number + 1)];
    if (!cursor && mdb_cursor_open(txn, tree(tree_number), &cursor) != 0)
        cursor = nullptr;
    return cursor;
}

int Store::grow_map()
{
    end_reader();
    MDB_envinfo info {};
    mdb_env_info(env_, &info);
    const std::size_t old_size = info.me_mapsize;
    if (old_size >= largest_map_size)
        return code::map_cannot_grow;
    const std::size_t new_size = std::min(old_size * 2, largest_map_size);
    // The disk space is reserved before the map is touched, so a full disk leaves the old map in
    // use.
    if (reserve_map(new_size) != code::ok)
        return code::map_cannot_grow;
    if (mdb_env_set_mapsize(env_, new_size) == 0)
        return code::ok;
    // Changing the size unmaps the file first. If neither the new nor the old size can be mapped,
    // there is nothing left to work on, and broken_ makes later reads and writes fail at once.
    if (mdb_env_set_mapsize(env_, old_size) != 0)
        broken_ = true;
    return code::map_cannot_grow;
}

// Grows the map before a write transaction when the file already fills half of it, so that
// a batch rarely meets a full map.
int Store::make_room()
{
    MDB_envinfo info {};
    mdb_env_info(env_, &info);
    // Page numbers start at 0, hence the + 1. With 4096-byte pages and last page 5000 about 20.5
    // MB are in use; twice that exceeds a 32 MiB map, so the size goes to 64 MiB. With last page
    // 4000 twice the use still fits and nothing happens.
    const std::size_t used = (info.me_last_pgno + 1) * page_size_;
    std::size_t size = info.me_mapsize;
    if (used * 2 <= size)
        return code::ok;
    while (used * 2 > size && size < largest_map_size)
        size *= 2;
    end_reader();
    if (reserve_map(std::min(size, largest_map_size)) != code::ok)
        return code::ok; // the write may still fit; a full map is handled when it comes
    if (mdb_env_set_mapsize(env_, std::min(size, largest_map_size)) == 0)
        return code::ok;
    if (mdb_env_set_mapsize(env_, info.me_mapsize) != 0)
        broken_ = true;
    return code::ok; // the write may still fit; a full map is handled when it comes
}

bool Store::load_next_position()
{
    MDB_val key = val(std::string_view(next_key));
    MDB_val value;
    std::optional<Position> stored;
    if (mdb_get(write_txn_, meta_dbi_, &key, &value) == 0)
        stored = decode_position(view(value));
    // Never hand out a position at or below the highest one stored.
    MDB_cursor* last = nullptr;
    Position highest = 0;
    if (mdb_cursor_open(write_txn_, data_dbi_, &last) == 0) {
        MDB_val k, v;
        if (mdb_cursor_get(last, &k, &v, MDB_LAST) == 0)
            highest = position_of(k);
        mdb_cursor_close(last);
    }
    // With 8 stored and record 9 present the result is 10; with 12 stored it stays 12, so
    // positions of records erased at the end are not handed out again. The test for exhausted
    // keeps highest + 1 from wrapping round to 0. apply_insert relies on the result lying above
    // every stored position when it appends.
    next_position_ = std::max(stored.value_or(1), highest == exhausted ? exhausted : highest + 1);
    // A missing or corrected value is written back by commit_write even if no record is inserted.
    next_dirty_ = !stored || *stored != next_position_;
    return true;
}

int Store::begin_write()
{
    if (broken_)
        return code::io_error;
    // Reads go through the write transaction from here on, and an idle snapshot would only hold
    // back old pages.
    end_reader();
    make_room();
    // make_room returns ok even when it could not grow the map, so the flag is the one sign that
    // the map was lost.
    if (broken_)
        return code::io_error;
    int rc = mdb_txn_begin(env_, nullptr, 0, &write_txn_);
    if (rc == MDB_MAP_RESIZED && adopt_map_size() == code::ok)
        rc = mdb_txn_begin(env_, nullptr, 0, &write_txn_);
    if (rc != 0) {
        write_txn_ = nullptr;
        return code::io_error;
    }
    std::fill(write_cursors_.begin(), write_cursors_.end(), nullptr);
    load_next_position();
    return code::ok;
}

// May be called with no transaction open. next_position_ is not turned back here, because
// begin_write loads it afresh.
void Store::abort_write()
{
    if (write_txn_)
        mdb_txn_abort(write_txn_); // frees the transaction's cursors
    write_txn_ = nullptr;
    std::fill(write_cursors_.begin(), write_cursors_.end(), nullptr);
}

int Store::commit_write()
{
    // The next position is written once per transaction instead of once per insert.
    if (next_dirty_) {
        MDB_val key = val(std::string_view(next_key));
        const std::string bytes = encode_position(next_position_);
        MDB_val value = val(bytes);
        // If this put fails, the transaction is still open and write_txn_ still set, in contrast
        // to a failed commit below, after which it is gone.
        const int rc = mdb_put(write_txn_, meta_dbi_, &key, &value, 0);
        if (rc != 0) {
            txn_failure_ = rc;
            return mdb_failure(rc);
        }
    }
    const int rc = mdb_txn_commit(write_txn_); // frees the transaction either way
    write_txn_ = nullptr;
    std::fill(write_cursors_.begin(), write_cursors_.end(), nullptr);
    next_dirty_ = false;
    if (rc != 0) {
        txn_failure_ = rc;
        return mdb_failure(rc);
    }
    return code::ok;
}

// Begins the write transaction and, inside a batch, applies again the batch's earlier steps
// (after a full map forced the batch's first transaction to be dropped).
int Store::open_write()
{
    for (int attempt = 0; attempt < max_growths; ++attempt) {
        const int rc = begin_write();
        if (rc != code::ok)
            return rc;
        txn_failure_ = 0;
        bool redone = true;
        // Outside a batch the log is empty and the loop does nothing. A logged insert carries the
        // position it was given, so it either returns to the same place or, if another process has
        // taken that place meanwhile, is refused.
        for (const LoggedStep& logged : batch_log_) {
            Position position = logged.position;
            const Step step {logged.kind, logged.index, logged.position, logged.bytes};
            if (apply(step, &position) != code::ok || position != logged.position) {
                redone = false;
                break;
            }
        }
        if (redone)
            return code::ok;
        // Zero here means that LMDB worked but a step that had succeeded before was refused: the
        // data changed in between, so the batch cannot be restored and transaction_lost is
        // returned. Only a full map is worth another attempt.
        const int failure = txn_failure_;
        abort_write();
        if (failure != MDB_MAP_FULL) {
            batch_log_.clear();
            return code::transaction_lost;
        }
        if (const int grown = grow_map(); grown != code::ok) {
            batch_log_.clear();
            return grown;
        }
    }
    batch_log_.clear();
    return code::map_cannot_grow;
}

// Two kinds of failure are told apart by txn_failure_. If it is 0, a bad code is a refusal such as
// key_exists, and a batch simply goes on without that step. If it is set, LMDB failed and the
// transaction must be dropped; after a full map the map is doubled and the step tried again.
int Store::run(const Step& step, Position* allocated)
{
    for (int attempt = 0; attempt < max_growths; ++attempt) {
        if (!write_txn_) {
            const int rc = open_write();
            if (rc != code::ok)
                return rc;
        }
        txn_failure_ = 0;
        int rc = apply(step, allocated);
        if (txn_failure_ == 0 && rc == code::ok && !batch_)
            rc = commit_write();
        if (txn_failure_ == 0) {
            // For an insert the log takes the position handed out rather than the 0 that was asked
            // for, so that a replay gives the record the same number. The bytes are copied because
            // the step merely points at the caller's memory.
            if (rc == code::ok && batch_)
                batch_log_.push_back({step.kind, step.index, allocated ? *allocated : step.position,
                    std::string(step.bytes)});
            if (rc != code::ok && !batch_)
                abort_write(); // the refused step left nothing behind
            return rc;
        }
        const int failure = txn_failure_;
        // In a batch this throws away the earlier steps too; the next pass finds no transaction,
        // and open_write replays them from the log before this step is applied again.
        abort_write();
        if (failure != MDB_MAP_FULL) {
            batch_log_.clear();
            return mdb_failure(failure);
        }
        if (const int grown = grow_map(); grown != code::ok) {
            batch_log_.clear();
            return grown;
        }
    }
    batch_log_.clear();
    return code::map_cannot_grow;
}

// Batches do not nest: a second call changes nothing, and the first end_batch ends the batch for
// everyone.
int Store::begin_batch()
{
    if (batch_)
        return code::ok;
    batch_ = true;
    batch_log_.clear();
    const int rc = open_write();
    if (rc != code::ok)
        batch_ = false;
    return rc;
}

int Store::end_batch()
{
    if (!batch_)
        return code::ok;
    int result = code::ok;
    for (int attempt = 0; attempt < max_growths; ++attempt) {
        if (!write_txn_) {
            if (batch_log_.empty())
                break;
            result = open_write();
            if (result != code::ok)
                break;
        }
        txn_failure_ = 0;
        result = commit_write();
        if (txn_failure_ == 0 || txn_failure_ != MDB_MAP_FULL)
            break;
        result = grow_map();
        if (result != code::ok)
            break;
        result = code::map_cannot_grow;
    }
    // Drops a transaction that is still open after a failure; after a commit there is none and the
    // call does nothing.
    abort_write();
    batch_ = false;
    batch_log_.clear();
    return result;
}

int Store::flush()
{
    return mdb_env_sync(env_, 1) == 0 ? code::ok : code::io_error;
}

// ---- reads ----

int Store::read_record(Position position, std::string_view& record)
{
    // The record is returned as a view into the map, not as a copy. A caller that needs it beyond
    // the next call on the store must copy it, since that call may renew the snapshot or change
    // the page.
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    MDB_val key = val(position);
    MDB_val value;
    const int rc = mdb_get(txn, data_dbi_, &key, &value);
    if (rc == MDB_NOTFOUND)
        return code::not_found;
    if (rc != 0)
        return code::io_error;
    record = view(value);
    return code::ok;
}

int Store::seek_record(Seek how, Position from, Position& position, std::string_view& record)
{
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    // Tree -1 is the data tree. Its integer keys sort by value, so the seeks move in position
    // order, passing over the gaps that erased records leave.
    MDB_cursor* walker = cursor(txn, -1);
    if (!walker)
        return code::io_error;
    MDB_val key, value;
    const int rc = position_cursor(walker, how, val(from), key, value, write_txn_ == nullptr);
    if (rc == MDB_NOTFOUND)
        return code::not_found;
    if (rc != 0)
        return code::io_error;
    position = position_of(key);
    record = view(value);
    return code::ok;
}

int Store::seek_key(
    int index, Seek how, std::string_view key, std::string_view& found, Position& position)
{
    // Also catches a store whose indexes were dropped, since index_dbis_ is then empty.
    if (index < 0 || static_cast<std::size_t>(index) >= index_dbis_.size())
        return code::wrong_file_kind;
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    MDB_cursor* walker = cursor(txn, index);
    if (!walker)
        return code::io_error;
    MDB_val at, value;
    // Index trees use LMDB's default order: byte by byte as unsigned values, a key before any
    // longer one that begins with it. Next and previous therefore mean the order of the encoded
    // key bytes.
    const int rc = position_cursor(walker, how, val(key), at, value, write_txn_ == nullptr);
    if (rc == MDB_NOTFOUND)
        return code::not_found;
    if (rc != 0)
        return code::io_error;
    found = view(at);
    position = position_of(value);
    return code::ok;
}

int Store::read_by_key(int index, Seek how, std::string_view key, std::size_t match,
    std::string_view& found, Position& position, std::string_view& record)
{
    if (index < 0 || static_cast<std::size_t>(index) >= index_dbis_.size())
        return code::wrong_file_kind;
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    MDB_cursor* walker = cursor(txn, index);
    if (!walker)
        return code::io_error;
    MDB_val at, value;
    int rc = position_cursor(walker, how, val(key), at, value, write_txn_ == nullptr);
    // The direction in which to go on when an entry's record is missing; it follows the seek, so
    // last, before and at_or_before walk backwards.
    const MDB_cursor_op onwards
        = how == Seek::first || how == Seek::at_or_after || how == Seek::after ? MDB_NEXT
                                                                               : MDB_PREV;
    for (; rc == 0; rc = mdb_cursor_get(walker, &at, &value, onwards)) {
        // match is a prefix length, and key must hold at least that many bytes; 0 accepts any key.
        // Looking for "AB" with match 2 accepts "AB1" and ends at "AC0", because in sorted order
        // no further key can begin with "AB".
        if (match > 0 && (at.mv_size < match || std::memcmp(at.mv_data, key.data(), match) != 0))
            return code::not_found;
        // Overwritten for every entry tried, so the caller may use position only when the result
        // is ok.
        position = position_of(value);
        MDB_val wanted = val(position);
        MDB_val data;
        const int got = mdb_get(txn, data_dbi_, &wanted, &data);
        if (got == 0) {
            found = view(at);
            record = view(data);
            return code::ok;
        }
        // An index entry without a record is passed over and the walk continues, except for an
        // exact seek, where the neighbouring key would not be the one asked for.
        if (got != MDB_NOTFOUND)
            return code::io_error;
        if (how == Seek::exact)
            return code::not_found;
    }
    return rc == MDB_NOTFOUND ? code::not_found : code::io_error;
}

int Store::count_keys(int index, std::string_view low, std::string_view high, long& count)
{
    count = 0;
    if (index < 0 || static_cast<std::size_t>(index) >= index_dbis_.size())
        return code::wrong_file_kind;
    // The bounds may come in either order and both are included: over A, B, C and D, the pairs A,
    // C and C, A both count 3.
    if (high < low)
        std::swap(low, high);
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    MDB_cursor* walker = cursor(txn, index);
    if (!walker)
        return code::io_error;
    MDB_val key = val(low), value;
    int rc = mdb_cursor_get(walker, &key, &value, MDB_SET_RANGE);
    // string_view compares bytes as unsigned, just as the tree does, so the walk can stop at the
    // first key beyond high. A longer key sorts after its own prefix: "AB1" is not counted when
    // high is "AB". The cost grows with the number of keys counted.
    while (rc == 0 && view(key) <= high) {
        ++count;
        rc = mdb_cursor_get(walker, &key, &value, MDB_NEXT);
    }
    return rc == 0 || rc == MDB_NOTFOUND ? code::ok : code::io_error;
}

int Store::count_records(long& count)
{
    count = 0;
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    // LMDB keeps the number of entries with the tree, so no walk is needed.
    MDB_stat stat {};
    if (mdb_stat(txn, data_dbi_, &stat) != 0)
        return code::io_error;
    count = static_cast<long>(stat.ms_entries);
    return code::ok;
}

int Store::count_index_keys(int index, long& count)
{
    count = 0;
    if (index < 0 || static_cast<std::size_t>(index) >= index_dbis_.size())
        return code::wrong_file_kind;
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    MDB_stat stat {};
    if (mdb_stat(txn, tree(index), &stat) != 0)
        return code::io_error;
    count = static_cast<long>(stat.ms_entries);
    return code::ok;
}

int Store::key_at(int index, long nth, std::string_view& found, Position& position)
{
    long total = 0;
    if (const int rc = count_index_keys(index, total); rc != code::ok)
        return rc;
    if (nth < 0 || nth >= total)
        return code::not_found;
    MDB_txn* txn = nullptr;
    if (const int rc = reader(txn); rc != code::ok)
        return rc;
    MDB_cursor* walker = cursor(txn, index);
    if (!walker)
        return code::io_error;
    // From whichever end is nearer.
    const bool from_start = nth < total / 2;
    // nth counts from 0. With 100 keys, 70 is reached from the last key, number 99, in 100 - 1 -
    // 70 = 29 steps back instead of 70 forward.
    long steps = from_start ? nth : total - 1 - nth;
    MDB_val key, value;
    int rc = mdb_cursor_get(walker, &key, &value, from_start ? MDB_FIRST : MDB_LAST);
    while (rc == 0 && steps-- > 0)
        rc = mdb_cursor_get(walker, &key, &value, from_start ? MDB_NEXT : MDB_PREV);
    // The second reader() call may have moved on to a newer commit with fewer keys than were
    // counted, so the walk can run off the end.
    if (rc == MDB_NOTFOUND)
        return code::not_found;
    if (rc != 0)
        return code::io_error;
    found = view(key);
    position = position_of(value);
    return code::ok;
}

// ---- writes ----

int Store::insert_record(std::string_view record, Position& position)
{
    position = 0;
    // The position 0 in the step asks apply_insert for a new one, which comes back through the
    // pointer.
    return run({StepKind::insert_record, 0, 0, record}, &position);
}

int Store::replace_record(Position position, std::string_view record)
{
    return run({StepKind::replace_record, 0, position, record}, nullptr);
}

int Store::erase_record(Position position)
{
    return run({StepKind::erase_record, 0, position, {}}, nullptr);
}

int Store::insert_key(int index, std::string_view key, Position position)
{
    if (index < 0 || static_cast<std::size_t>(index) >= index_dbis_.size())
        return code::wrong_file_kind;
    // Changes this one index alone; neither the record nor the other indexes are looked at.
    return run({StepKind::insert_key, index, position, key}, nullptr);
}

int Store::erase_key(int index, std::string_view key, Position position)
{
    if (index < 0 || static_cast<std::size_t>(index) >= index_dbis_.size())
        return code::wrong_file_kind;
    return run({StepKind::erase_key, index, position, key}, nullptr);
}

// The apply methods share a contract with run(): a refusal leaves the transaction as it was before
// the step, and a failed LMDB change sets txn_failure_, after which the transaction may hold half
// a step and has to be dropped.
int Store::apply(const Step& step, Position* allocated)
{
    switch (step.kind) {
    case StepKind::insert_record:
        return apply_insert(step.bytes, step.position, allocated);
    case StepKind::replace_record:
        return apply_replace(step.position, step.bytes);
    case StepKind::erase_record:
        return apply_erase(step.position);
    case StepKind::insert_key:
        return apply_insert_key(step.index, step.bytes, step.position);
    case StepKind::erase_key:
        return apply_erase_key(step.index, step.bytes, step.position);
    }
    return code::bad_argument;
}

// Puts key -> value; false when LMDB failed (txn_failure_ set). result: ok or key_exists.
bool Store::put(unsigned dbi, std::string_view key, Position value, unsigned flags, int& result)
{
    MDB_val k = val(key);
    MDB_val v = val(value);
    const int rc = mdb_put(write_txn_, dbi, &k, &v, flags);
    result = rc == MDB_KEYEXIST ? code::key_exists : code::ok;
    if (rc == 0 || rc == MDB_KEYEXIST)
        return true;
    txn_failure_ = rc;
    return false;
}

// Deletes key when it points at position (a key another record owns stays).
bool Store::erase_key_of(unsigned dbi, std::string_view key, Position position)
{
    MDB_val k = val(key);
    MDB_val v;
    int rc = mdb_get(write_txn_, dbi, &k, &v);
    // A key that is absent counts as erased, since erase_key may have removed it on its own
    // before.
    if (rc == MDB_NOTFOUND || (rc == 0 && position_of(v) != position))
        return true;
    if (rc == 0)
        rc = mdb_del(write_txn_, dbi, &k, nullptr);
    if (rc == 0 || rc == MDB_NOTFOUND)
        return true;
    txn_failure_ = rc;
    return false;
}

int Store::apply_insert(std::string_view record, Position position, Position* allocated)
{
    // 0 asks for the next position; any other value comes from a replayed batch step and must be
    // used as it is.
    const bool fresh = position == 0;
    if (fresh)
        position = next_position_;
    if (position == 0 || position == exhausted)
        return code::positions_exhausted;
    MDB_val key = val(position);
    MDB_val value = val(record);
    // MDB_APPEND skips the search and requires a key above every other, which next_position_
    // provides. Replayed positions carry no such promise and are put in by search. An occupied
    // position means for a replay that another writer got there first, hence transaction_lost.
    int rc
        = mdb_put(write_txn_, data_dbi_, &key, &value, MDB_NOOVERWRITE | (fresh ? MDB_APPEND : 0));
    if (rc == MDB_KEYEXIST)
        return fresh ? code::io_error : code::transaction_lost;
    if (rc != 0) {
        txn_failure_ = rc;
        return code::io_error;
    }
    if (layout_.index_file) {
        const std::size_t count = index_dbis_.size();
        for (std::size_t i = 0; i < count; ++i) {
            record_key(layout_.indexes[i], record, position, scratch_);
            int result = code::ok;
            if (!put(index_dbis_[i], scratch_, position, MDB_NOOVERWRITE, result))
                return code::io_error;
            if (result == code::ok)
                continue;
            // Take back what this record put in so far.
            for (std::size_t j = 0; j < i; ++j) {
                // The earlier keys are computed again because scratch_ holds just the latest one.
                // Taking them back by hand is needed since a batch keeps its transaction after a
                // refusal.
                record_key(layout_.indexes[j], record, position, scratch_);
                if (!erase_key_of(index_dbis_[j], scratch_, position))
                    return code::io_error;
            }
            key = val(position);
            rc = mdb_del(write_txn_, data_dbi_, &key, nullptr);
            if (rc != 0) {
                txn_failure_ = rc;
                return code::io_error;
            }
            return code::key_exists;
        }
    }
    // Done last, so that a refused insert uses up no position. After 0xfffffffe the counter
    // becomes exhausted, and the next insert is refused instead of wrapping round to 0.
    if (position >= next_position_) {
        next_position_ = position == exhausted - 1 ? exhausted : position + 1;
        next_dirty_ = true;
    }
    if (allocated)
        *allocated = position;
    return code::ok;
}

int Store::apply_replace(Position position, std::string_view record)
{
    MDB_val key = val(position);
    MDB_val value;
    int rc = mdb_get(write_txn_, data_dbi_, &key, &value);
    if (rc == MDB_NOTFOUND)
        return code::not_found;
    if (rc != 0) {
        txn_failure_ = rc;
        return code::io_error;
    }
    // Copied because the view points into a page that the coming changes may move or reuse, while
    // the old keys are still to be computed from it.
    old_record_.assign(view(value));
    if (layout_.index_file) {
        const std::size_t count = index_dbis_.size();
        old_keys_.resize(count);
        new_keys_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            record_key(layout_.indexes[i], old_record_, position, old_keys_[i]);
            record_key(layout_.indexes[i], record, position, new_keys_[i]);
        }
        // New keys first; a refused one takes back those put before it, and the old keys
        // are only removed once every new key is in.
        for (std::size_t i = 0; i < count; ++i) {
            // An unchanged key must be skipped: MDB_NOOVERWRITE would find this record's own entry
            // and refuse it as a duplicate.
            if (new_keys_[i] == old_keys_[i])
                continue;
            int result = code::ok;
            if (!put(index_dbis_[i], new_keys_[i], position, MDB_NOOVERWRITE, result))
                return code::io_error;
            if (result == code::ok)
                continue;
            for (std::size_t j = 0; j < i; ++j) {
                // Unchanged keys were not put in by this step and must stay. As no old key has
                // been removed yet, the indexes are back to their former state after this loop.
                if (new_keys_[j] != old_keys_[j]
                    && !erase_key_of(index_dbis_[j], new_keys_[j], position))
                    return code::io_error;
            }
            return code::key_exists;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (new_keys_[i] != old_keys_[i]
                && !erase_key_of(index_dbis_[i], old_keys_[i], position))
                return code::io_error;
        }
    }
    key = val(position);
    value = val(record);
    rc = mdb_put(write_txn_, data_dbi_, &key, &value, 0);
    if (rc != 0) {
        txn_failure_ = rc;
        return code::io_error;
    }
    return code::ok;
}

int Store::apply_erase(Position position)
{
    MDB_val key = val(position);
    MDB_val value;
    int rc = mdb_get(write_txn_, data_dbi_, &key, &value);
    if (rc == MDB_NOTFOUND)
        return code::not_found;
    if (rc != 0) {
        txn_failure_ = rc;
        return code::io_error;
    }
    // Copied for the keys of the indexes, which are computed one after another while their trees
    // are being changed.
    old_record_.assign(view(value));
    if (layout_.index_file) {
        for (std::size_t i = 0; i < index_dbis_.size(); ++i) {
            record_key(layout_.indexes[i], old_record_, position, scratch_);
            if (!erase_key_of(index_dbis_[i], scratch_, position))
                return code::io_error;
        }
    }
    key = val(position);
    rc = mdb_del(write_txn_, data_dbi_, &key, nullptr);
    if (rc != 0) {
        txn_failure_ = rc;
        return code::io_error;
    }
    return code::ok;
}

int Store::apply_insert_key(int index, std::string_view key, Position position)
{
    int result = code::ok;
    // Refused with key_exists whenever the key is present, even if it already points at this very
    // position.
    if (!put(tree(index), key, position, MDB_NOOVERWRITE, result))
        return code::io_error;
    return result;
}

int Store::apply_erase_key(int index, std::string_view key, Position position)
{
    MDB_val k = val(key);
    MDB_val v;
    int rc = mdb_get(write_txn_, tree(index), &k, &v);
    if (rc == MDB_NOTFOUND)
        return code::key_not_found;
    // Unlike erase_key_of, which lets a foreign or absent key pass in silence, this tells the
    // caller which of the two it met.
    if (rc == 0 && position_of(v) != position)
        return code::key_of_other_record;
    if (rc == 0)
        rc = mdb_del(write_txn_, tree(index), &k, nullptr);
    if (rc != 0) {
        txn_failure_ = rc;
        return code::io_error;
    }
    return code::ok;
}

int Store::drop_indexes()
{
    // The steps of an open batch are committed, not thrown away, before the indexes go.
    if (batch_)
        end_batch();
    if (!layout_.index_file)
        return code::ok;
    // A copy, because layout_ must go on describing the file until the commit has succeeded. The
    // index definitions stay in it; clearing index_file is what makes the apply methods stop
    // maintaining keys.
    Layout changed = layout_;
    changed.index_file = false;
    const std::string bytes = encode_layout(changed);
    // The cursors on the trees about to go are closed before their handles are.
    end_reader();
    for (std::size_t i = 1; i < read_cursors_.size(); ++i) {
        if (read_cursors_[i])
            mdb_cursor_close(read_cursors_[i]);
    }
    read_cursors_.resize(1);
    if (const int rc = begin_write(); rc != code::ok)
        return rc;
    int rc = 0;
    // The last argument 1 deletes the tree and closes its handle, instead of merely emptying it.
    // The new layout is written in the same transaction, so that trees and layout change together.
    for (std::size_t i = 0; rc == 0 && i < index_dbis_.size(); ++i)
        rc = mdb_drop(write_txn_, index_dbis_[i], 1);
    MDB_val key = val(std::string_view(layout_key));
    MDB_val value = val(bytes);
    if (rc == 0)
        rc = mdb_put(write_txn_, meta_dbi_, &key, &value, 0);
    txn_failure_ = 0;
    if (rc == 0 && commit_write() == code::ok) {
        layout_ = changed;
        index_dbis_.clear();
        write_cursors_.assign(1, nullptr);
        return code::ok;
    }
    // Dropping frees room, so this is a storage failure; the handles of the dropped trees
    // are gone either way, so the store takes no more requests.
    abort_write();
    broken_ = true;
    return code::io_error;
}

// ---- rebuild ----

int Store::rebuild(const std::string& file, const std::string& root, const Layout& wanted)
{
    // This store borrows the locking, identity check and map handling of open_environment, but
    // open_trees is not called: the stored layout is not read, so a set whose layout is missing or
    // unreadable can still be rebuilt.
    Store store;
    if (const int rc = open_environment(file, root, false, FileSharing::between_processes, store);
        rc != code::ok)
        return rc;
    MDB_env* env = store.env_;

    // Check the records against the layout before anything changes.
    Position highest = 0;
    {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0)
            return code::io_error;
        MDB_dbi data = 0;
        // The data tree is the one thing that cannot be remade, so without it the file counts as
        // corrupt.
        int rc = mdb_dbi_open(txn, "data", MDB_INTEGERKEY, &data);
        if (rc != 0) {
            mdb_txn_abort(txn);
            return rc == MDB_NOTFOUND ? code::file_corrupt : code::io_error;
        }
        MDB_cursor* walker = nullptr;
        mdb_cursor_open(txn, data, &walker);
        MDB_val key, value;
        const auto length = static_cast<std::size_t>(wanted.record_length);
        int result = code::ok;
        for (rc = mdb_cursor_get(walker, &key, &value, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(walker, &key, &value, MDB_NEXT)) {
            // The walk goes upwards, so after a full pass this holds the last record's position;
            // in an empty store it stays 0.
            highest = position_of(key);
            // For variable records the length is a minimum, for fixed ones it must be met exactly.
            // With a length of 100, a record of 120 bytes passes in a variable set and is refused
            // in a fixed one.
            if (wanted.variable ? value.mv_size < length : value.mv_size != length) {
                result = code::record_length_differs;
                break;
            }
        }
        mdb_cursor_close(walker);
        mdb_txn_abort(txn);
        if (result != code::ok)
            return result;
        if (rc != MDB_NOTFOUND)
            return code::io_error;
    }

    // Replace the index trees by empty ones and mark them unfinished.
    Layout layout = wanted;
    layout.index_file = !layout.indexes.empty();
    // Committed together with the empty trees, so that a rebuild broken off later can be
    // recognised by the stored layout.
    layout.indexes_complete = false;
    const auto write_layout = [&](MDB_txn* txn, const Layout& what) {
        MDB_val key = val(std::string_view(layout_key));
        const std::string bytes = encode_layout(what);
        MDB_val value = val(bytes);
        return mdb_put(txn, store.meta_dbi_, &key, &value, 0);
    };
    for (int attempt = 0;; ++attempt) {
        MDB_txn* txn = nullptr;
        store.end_reader();
        store.make_room();
        int rc = mdb_txn_begin(env, nullptr, 0, &txn);
        if (rc != 0)
            return code::io_error;
        // The handles are opened again on every attempt, because an aborted transaction closes
        // those it opened.
        rc = mdb_dbi_open(txn, "meta", MDB_CREATE, &store.meta_dbi_);
        if (rc == 0)
            rc = mdb_dbi_open(txn, "data", MDB_INTEGERKEY, &store.data_dbi_);
        MDB_dbi main = 0;
        // The unnamed main tree lists the named trees as its keys.
        if (rc == 0)
            rc = mdb_dbi_open(txn, nullptr, 0, &main);
        // Every tree named like an index goes, whatever the old layout said.
        std::vector<std::string> old_trees;
        // The names are collected first and the trees dropped afterwards, since dropping changes
        // the very tree this cursor walks.
        if (rc == 0) {
            MDB_cursor* names = nullptr;
            mdb_cursor_open(txn, main, &names);
            MDB_val key, value;
            for (int walk = mdb_cursor_get(names, &key, &value, MDB_FIRST); walk == 0;
                 walk = mdb_cursor_get(names, &key, &value, MDB_NEXT)) {
                if (view(key).substr(0, 6) == "index.")
                    old_trees.emplace_back(view(key));
            }
            mdb_cursor_close(names);
        }
        for (const std::string& name : old_trees) {
            MDB_dbi old = 0;
            if (rc == 0)
                rc = mdb_dbi_open(txn, name.c_str(), 0, &old);
            if (rc == 0)
                rc = mdb_drop(txn, old, 1);
        }
        store.index_dbis_.clear();
        for (std::size_t i = 0; rc == 0 && i < layout.indexes.size(); ++i) {
            MDB_dbi dbi = 0;
            rc = mdb_dbi_open(txn, index_tree_name(i).c_str(), MDB_CREATE, &dbi);
            store.index_dbis_.push_back(dbi);
        }
        if (rc == 0)
            rc = write_layout(txn, layout);
        if (rc == 0) {
            MDB_val key = val(std::string_view(next_key));
            MDB_val value;
            // The counter does not go back: with highest 9 and a stored value of 12 the next
            // position stays 12, and an unreadable stored value leaves 10.
            Position next = highest + 1;
            if (mdb_get(txn, store.meta_dbi_, &key, &value) == 0)
                next = std::max(next, decode_position(view(value)).value_or(1));
            const std::string bytes = encode_position(next);
            value = val(bytes);
            rc = mdb_put(txn, store.meta_dbi_, &key, &value, 0);
        }
        if (rc == 0)
            rc = mdb_txn_commit(txn);
        else
            mdb_txn_abort(txn);
        if (rc == 0)
            break;
        if (rc != MDB_MAP_FULL || attempt >= max_growths || store.grow_map() != code::ok)
            return code::io_error;
    }

    // Fill the indexes from the records, a chunk of records per transaction.
    Position resume = 0;
    std::string key_bytes;
    for (int growths = 0;;) {
        MDB_txn* txn = nullptr;
        store.make_room();
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0)
            return code::io_error;
        MDB_cursor* walker = nullptr;
        mdb_cursor_open(txn, store.data_dbi_, &walker);
        MDB_val key = val(resume), value;
        // MDB_SET_RANGE takes the first record at or after resume, so gaps do no harm: with resume
        // 8 and the next record at 11 the chunk starts at 11.
        int rc = mdb_cursor_get(walker, &key, &value, resume == 0 ? MDB_FIRST : MDB_SET_RANGE);
        Position last = resume;
        int refused = code::ok;
        // 45000 records take three transactions, of 20000, 20000 and 5000. The cursor moves on
        // after each record, so with exactly 20000 the end is noticed within the first chunk, and
        // an empty store is finished at once.
        for (long done = 0; rc == 0 && done < rebuild_chunk; ++done) {
            last = position_of(key);
            const std::string_view record = view(value);
            for (std::size_t i = 0; rc == 0 && i < layout.indexes.size(); ++i) {
                record_key(layout.indexes[i], record, last, key_bytes);
                MDB_val k = val(key_bytes);
                MDB_val v = val(last);
                rc = mdb_put(txn, store.index_dbis_[i], &k, &v, MDB_NOOVERWRITE);
                if (rc == MDB_KEYEXIST)
                    refused = code::key_exists;
            }
            if (rc == 0)
                rc = mdb_cursor_get(walker, &key, &value, MDB_NEXT);
        }
        const bool finished = rc == MDB_NOTFOUND;
        mdb_cursor_close(walker);
        // Two records gave the same index key. Earlier chunks and the unfinished mark are already
        // committed, so the set stays marked incomplete.
        if (refused != code::ok) {
            mdb_txn_abort(txn);
            return refused;
        }
        if (rc == 0 || finished) {
            if (finished) {
                // The mark is written in the same transaction as the last keys, so a layout that
                // says complete cannot reach the file without them.
                layout.indexes_complete = true;
                rc = write_layout(txn, layout);
            }
            if (rc == 0)
                rc = mdb_txn_commit(txn);
            else
                mdb_txn_abort(txn);
        } else {
            mdb_txn_abort(txn);
        }
        if (rc == 0 && finished)
            return code::ok;
        if (rc == 0) {
            resume = last + 1; // the next chunk starts after the last record done
            continue;
        }
        // resume has not moved, so after growing the map the whole chunk is done again; the abort
        // removed its keys, which therefore do not count as duplicates. growths counts over the
        // entire rebuild, not per chunk.
        if (rc != MDB_MAP_FULL || ++growths > max_growths || store.grow_map() != code::ok)
            return code::io_error;
    }
}

} // namespace isam
