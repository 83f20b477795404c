// One file set on disk: a single LMDB environment file holding the records (keyed by their
// position), one tree per index (key to position) and the set's layout. Every write is
// atomic: a record goes in or out together with all its keys. Between begin_batch and
// end_batch the writes share one transaction, which also keeps other processes' writers out.
// The memory map grows when the file needs more room.
//
// Reads hand out views into the store that stay valid until the next call on the store.
#pragma once

#include "platform/isam/definition.h"
#include "platform/isam/layout.h"
#include "platform/isam/store_files.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct MDB_env;
struct MDB_txn;
struct MDB_cursor;

namespace isam {

enum class Seek { first, last, exact, at_or_after, after, at_or_before, before };


class Store {
public:
    struct Opened {
        int code = 0;
        std::unique_ptr<Store> store;
    };

    // Every file is reached as StoreFiles reaches it: with a non-empty root, beneath that
    // folder and never through a link out of it.
    // A new store in file (which must not exist) with the layout and empty indexes; its
    // files are the owner's alone.
    static Opened create(const std::string& file, const std::string& root, const Layout& layout,
        FileSharing sharing = FileSharing::between_processes);
    // code::file_not_found, code::file_corrupt, code::file_already_open, code::file_in_use
    // or code::out_of_descriptors on failure.
    static Opened open(const std::string& file, const std::string& root,
        FileSharing sharing = FileSharing::between_processes);
    // Makes the layout the store's and fills its indexes again from the records.
    static int rebuild(const std::string& file, const std::string& root, const Layout& layout);
    // Deletes the file of a store that is not open in this process.
    static int remove(const std::string& file, const std::string& root);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const Layout& layout() const { return layout_; }
    const std::string& file() const { return file_; }
    const std::string& root() const { return root_; }

    int read_record(Position position, std::string_view& record);
    // Walks the records in position order; from is the position the seek is relative to.
    int seek_record(Seek how, Position from, Position& position, std::string_view& record);
    // key must already have the index's key length (search_key, record_key).
    int seek_key(
        int index, Seek how, std::string_view key, std::string_view& found, Position& position);
    // Seeks a key and reads the record it points at. Keys that point at no record are passed
    // over in the direction of the seek (an exact seek fails on them). With match > 0 a key
    // whose first match bytes differ from the search key's ends the search.
    int read_by_key(int index, Seek how, std::string_view key, std::size_t match,
        std::string_view& found, Position& position, std::string_view& record);
    // Keys between low and high, both included, in whichever order they come.
    int count_keys(int index, std::string_view low, std::string_view high, long& count);
    int count_records(long& count);
    int count_index_keys(int index, long& count);
    // The key with nth smaller keys before it.
    int key_at(int index, long nth, std::string_view& found, Position& position);

    int insert_record(std::string_view record, Position& position);
    int replace_record(Position position, std::string_view record);
    int erase_record(Position position);
    // key: the stored form (entry_key).
    int insert_key(int index, std::string_view key, Position position);
    int erase_key(int index, std::string_view key, Position position);
    // Deletes every index tree; the records stay.
    int drop_indexes();

    int begin_batch();
    int end_batch();
    bool in_batch() const { return batch_; }
    int flush();

private:
    enum class StepKind { insert_record, replace_record, erase_record, insert_key, erase_key };
    struct Step {
        StepKind kind;
        int index = 0;
        Position position = 0;
        std::string_view bytes;
    };
    struct LoggedStep {
        StepKind kind;
        int index = 0;
        Position position = 0;
        std::string bytes;
    };

    Store() = default;
    static int open_environment(const std::string& file, const std::string& root, bool create,
        FileSharing sharing, Store& store);
    // This process only: makes the file as large as the map on disk.
    int reserve_map(std::size_t size);
    int open_trees(bool create);
    unsigned tree(int index) const;

    int reader(MDB_txn*& txn);
    MDB_cursor* cursor(MDB_txn* txn, int tree);
    void end_reader();
    void close_read_cursors();
    int begin_write();
    int open_write();
    int commit_write();
    void abort_write();
    int make_room();
    int grow_map();
    int adopt_map_size();

    int run(const Step& step, Position* allocated);
    int apply(const Step& step, Position* allocated);
    int apply_insert(std::string_view record, Position position, Position* allocated);
    int apply_replace(Position position, std::string_view record);
    int apply_erase(Position position);
    int apply_insert_key(int index, std::string_view key, Position position);
    int apply_erase_key(int index, std::string_view key, Position position);
    bool put(unsigned dbi, std::string_view key, Position value, unsigned flags, int& result);
    bool erase_key_of(unsigned dbi, std::string_view key, Position position);
    bool load_next_position();
    int mdb_failure(int rc);

    MDB_env* env_ = nullptr;
    std::unique_ptr<StoreFiles> files_; // held open while LMDB uses them
    std::string file_;
    std::string root_;
    Layout layout_;
    unsigned meta_dbi_ = 0;
    unsigned data_dbi_ = 0;
    std::vector<unsigned> index_dbis_;
    std::size_t page_size_ = 4096;
    FileSharing sharing_ = FileSharing::between_processes;
    unsigned long identity_device_ = 0;
    unsigned long identity_inode_ = 0;

    MDB_txn* read_txn_ = nullptr;
    bool read_live_ = false;
    std::vector<MDB_cursor*> read_cursors_; // per tree: the records, then each index
    MDB_txn* write_txn_ = nullptr;
    std::vector<MDB_cursor*> write_cursors_;
    int txn_failure_ = 0; // the LMDB error that spoilt the write transaction
    bool batch_ = false;
    std::vector<LoggedStep> batch_log_;
    Position next_position_ = 1;
    bool next_dirty_ = false;
    bool broken_ = false; // the map could not be restored after a failed growth

    std::string scratch_;
    std::string old_record_;
    std::vector<std::string> old_keys_;
    std::vector<std::string> new_keys_;
};

} // namespace isam
