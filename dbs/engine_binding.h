// How the database interface reaches its ISAM engine: one engine per process, started with
// INTISAM and stopped with stop_engine, named by an instance identifier, and reached through
// the functions below by file number (a table's data file has its datno, its indexes datno
// + 1, datno + 2, ...). Every function answers as the engine does (codes of
// platform/isam/codes.h, 0 for success); after a failure the state block holds uerr_cod,
// isam_err and the file number of the error (isam_fil).
//
//   INTISAM(32, 2531, 16);
//   IFIL set = ...;                                 // filled from the table's descriptor
//   if (engine_binding::open_file_set(set) != 0)
//       report(engine_binding::state_block()->isam_fil, engine_binding::state_block()->isam_err);
//
// Keys are byte strings compared byte by byte, at most 255 bytes; number segments stand in
// them most significant byte first, in a form that compares as the numbers do
// (platform/isam/keys.h). A key of an index that allows equal keys ends in the four-byte
// position of its record, most significant byte first, which build_key fills with the suffix
// it is given (0 for the low key, all ones for the high key). Reads fill the caller's record buffer, which must hold the record length.
#pragma once

#include "platform/isam/codes.h"
#include "platform/isam/engine.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The engine's descriptor of a file set: the data file with its indexes and key segments.
using IFIL = isam::FileSetDef;

// Starts the engine for files file numbers; 0, or the failure code.
int INTISAM(int buffers, int files, int sectors);

namespace engine_binding {

namespace code = isam::code;
using isam::ErrorState;
using isam::FoundKey;
using isam::Position;

inline constexpr Position all_ones_suffix = 0xffffffff;
inline constexpr int lock_take = isam::write_lock_take;
inline constexpr int lock_release = isam::write_lock_release;

// ---- engine and instance ----
void stop_engine();
const ErrorState* state_block();
// Non-zero when the instance is registered, by this process or another one.
int instance_registered(std::string_view id);
void register_instance(std::string_view id);
void release_instance(std::string_view id);
// 0, or code::lock_held (112) when the lock is taken already; releasing commits the writes
// made under the lock.
int write_lock(int mode);

// ---- files ----
// open_file_set answers 12 (a file is missing), 14 (unreadable, or a rebuild unfinished) or
// 15 (other record kind or other indexes); create and open set set.assigned_file.
int create_file_set(IFIL& set);
int open_file_set(IFIL& set);
int close_file_set(const IFIL& set);
int rebuild_file_set(IFIL& set);
// A data file alone by its full path, beneath root when one is given; file -1 lets the
// engine choose and gives it back.
int open_file(int& file, std::string_view path, int mode, std::string_view root = {});
void close_file(int file);
int delete_file(int file);
int flush_files(int file); // -1: every file
int record_length(int data_file);

// ---- records ----
int add_record(int data_file, std::string_view record);
int add_variable_record(int data_file, std::string_view data);
int rewrite_record(int data_file, std::string_view record);
int delete_record(int data_file);
int delete_variable_record(int data_file);
// 0 when found. An equal read may answer code::record_locked (42), which callers repeat;
// this engine never does.
int read_equal(int index, std::string_view key, std::span<char> buffer);
int read_at_or_after(int index, std::string_view key, std::span<char> buffer);
int read_at_or_before(int index, std::string_view key, std::span<char> buffer);
int read_first(int file, std::span<char> buffer);
int read_last(int file, std::span<char> buffer);
int read_next(int file, std::span<char> buffer);
int read_previous(int file, std::span<char> buffer);
int read_at_position(int data_file, Position position, std::span<char> buffer);
// The current record whole; nullopt when it cannot be read.
std::optional<std::string> read_variable_record(int data_file);
int variable_record_length(int data_file);
void set_current_record(int data_file, Position position, std::string_view record);
Position current_position(int file);

// ---- keys ----
// add_key answers code::key_exists (2) for a key that is there; delete_key
// code::key_of_other_record (3) or code::key_not_found (4).
int add_key(int index, std::string_view key, Position position);
int delete_key(int index, std::string_view key, Position position);
Position find_key(int index, std::string_view key); // 0 when absent
FoundKey first_key(int index);
FoundKey next_key(int index);
FoundKey key_at_or_after(int index, std::string_view key);
FoundKey key_after(int index, std::string_view key);
FoundKey key_at_percent(int index, int percent);
FoundKey current_key(int index);
long count_range(int index, std::string_view low, std::string_view high);
long count_entries(int file);
std::string build_key(int index, std::string_view record, Position suffix);

// A zeroed block of count * size bytes (a table's record buffer).
std::vector<char> zeroed_block(std::size_t count, std::size_t size);

} // namespace engine_binding

// Stops the engine, releases the instances and forgets the error state (for tests).
void engine_binding_reset();
