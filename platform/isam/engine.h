// The ISAM engine: data files of fixed- or variable-length records addressed by record
// positions, each with indexes whose keys are kept in step with the records, reached by
// file numbers (a set's data file has a number n, its indexes n + 1, n + 2, ...). Every
// data file has a current record (the last one read, added or rewritten through it); walks
// go on from it, and callers may save and set it. Keys may also be added, deleted and walked
// on their own. The write lock gathers the writes up to its release into one transaction.
//
//   isam::Engine engine;
//   engine.initialise(32, 2531, 16);
//   isam::FileSetDef set = ...;          // path, record length, indexes
//   engine.create_file_set(set);         // set.assigned_file is the data file's number
//   engine.add_record(set.assigned_file, record);
//
// Operations answer 0 or a code of codes.h; the last codes stay in state().
#pragma once

#include "platform/isam/definition.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace isam {

// uerr_cod: the code of the last operation (0 after success). isam_err and isam_fil: the
// code and the file number of the last failure; operations on records and file sets set
// isam_err back to 0 when they succeed.
struct ErrorState {
    std::int16_t uerr_cod = 0;
    std::int16_t isam_err = 0;
    std::int16_t isam_fil = 0;
};

struct FoundKey {
    Position position = 0; // 0: no key
    std::string key;
};

inline constexpr int max_files = 32767;
inline constexpr int write_lock_take = 2;
inline constexpr int write_lock_release = 0;

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Starts the engine with room for files file numbers (1 .. max_files). buffers and
    // sectors size caches this engine does not have; they must not be negative. sharing:
    // whether other processes may open the engine's files meanwhile (see definition.h); a server
    // that keeps its files to itself holds each by one descriptor.
    int initialise(int buffers, int files, int sectors,
        FileSharing sharing = FileSharing::between_processes);
    // Releases the write lock (committing its writes) and closes every file.
    void stop();
    bool running() const;
    const ErrorState& state() const;

    // File sets. The data file lies at set.path + data_file_extension and holds the indexes
    // too; its files are created owner-only, and never through a link. Create refuses an existing file and leaves the new set open. Open answers
    // code::file_not_found (12) when the file or its indexes are missing,
    // code::file_corrupt (14) when it cannot be read or a rebuild was not finished, and
    // code::definition_differs (15) when it keeps another record kind or other indexes.
    // Rebuild takes the descriptor's definitions, fills the indexes again from the records
    // and leaves the set closed.
    int create_file_set(FileSetDef& set);
    int open_file_set(FileSetDef& set);
    int close_file_set(const FileSetDef& set);
    int rebuild_file_set(FileSetDef& set);
    // Opens a data file alone, by its full path (beneath root as FileSetDef::root says);
    // file -1 takes the lowest free number and gives it back. Its indexes, if it has any,
    // are still kept in step.
    int open_file(int& file, std::string_view path, int mode, std::string_view root = {});
    // Closing or deleting a data file number ends the whole set; an index number stands for
    // the set's index file (all of its indexes), whose deletion leaves the records alone.
    int close_file(int file);
    int delete_file(int file);
    int flush(int file); // -1: every file

    // Records. A record added or rewritten must have the record length (a variable-length
    // one at least that); read buffers must hold the record length and receive as much of
    // the record as fits. An index number reads in key order, a data file number in position
    // order.
    int add_record(int data_file, std::string_view record);
    int add_variable_record(int data_file, std::string_view record);
    int rewrite_record(int data_file, std::string_view record);
    int delete_record(int data_file);
    int delete_variable_record(int data_file);
    int read_equal(int index, std::string_view key, std::span<char> buffer);
    int read_at_or_after(int index, std::string_view key, std::span<char> buffer);
    int read_at_or_before(int index, std::string_view key, std::span<char> buffer);
    int read_first(int file, std::span<char> buffer);
    int read_last(int file, std::span<char> buffer);
    int read_next(int file, std::span<char> buffer);
    int read_previous(int file, std::span<char> buffer);
    int read_at_position(int data_file, Position position, std::span<char> buffer);
    std::optional<std::string> read_variable_record(int data_file);
    int variable_record_length(int data_file); // 0 on failure
    int set_current_record(int data_file, Position position, std::string_view record);
    Position current_position(int file);
    int record_length(int data_file); // 0 on failure

    // Keys on their own. Keys are read at the index's key length (cut, or filled with zero
    // bytes); a key longer than max_key_length is refused. In an index that allows equal
    // keys, add_key and delete_key put the suffix of position after the key part.
    int add_key(int index, std::string_view key, Position position);
    int delete_key(int index, std::string_view key, Position position);
    Position find_key(int index, std::string_view key);
    FoundKey first_key(int index);
    FoundKey key_at_or_after(int index, std::string_view key);
    FoundKey key_after(int index, std::string_view key);
    FoundKey next_key(int index); // after the key the last key operation reached
    // The key with percent * count / 100 keys before it (the last for 100).
    FoundKey key_at_percent(int index, int percent);
    FoundKey current_key(int index); // of the data file's current record
    long count_range(int index, std::string_view low, std::string_view high);
    long count_entries(int file); // records of a data file, keys of an index
    // The index's key of a record, with suffix as its position part.
    std::string build_key(int index, std::string_view record, Position suffix);

    // write_lock_take: answers code::lock_held (112) when the lock is taken already.
    // write_lock_release commits the writes made since the take. Meanwhile every data file
    // used holds one transaction, which keeps other processes' writers to it waiting.
    // Nothing written under the lock survives a crash before the release.
    int write_lock(int mode);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace isam
