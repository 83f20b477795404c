// Answer codes of the ISAM engine. Operations answer 0 for success; on failure the code is
// their answer and is kept in the engine's error state (uerr_cod, and isam_err with the file
// number for operations on records and file sets). Callers test some codes by number: 2, 3
// and 4 from key operations, 12, 14 and 15 from opening a file set, 42 from an equal read and
// 112 from taking the write lock.
#pragma once

namespace isam::code {

inline constexpr int ok = 0;
inline constexpr int key_exists = 2; // the key is in the index already
inline constexpr int key_of_other_record = 3; // delete key: the key points at another record
inline constexpr int key_not_found = 4; // delete key: no such key
inline constexpr int file_not_found = 12; // a file is missing or cannot be opened
inline constexpr int file_corrupt = 14; // the store is unreadable or its indexes unfinished
inline constexpr int definition_differs = 15; // other record kind or other indexes stored
inline constexpr int cannot_create = 16; // the files could not be created
inline constexpr int file_exists = 17; // create: the file is there already
inline constexpr int bad_file_number = 22; // outside 0 .. files - 1
inline constexpr int file_not_open = 23; // no open file has that number
inline constexpr int file_number_in_use = 24; // a number of the set belongs to another file
inline constexpr int file_already_open = 25; // the same file is open under another number
inline constexpr int wrong_file_kind = 28; // a data file where an index is needed, or back
inline constexpr int bad_definition = 29; // the file set descriptor is refused
inline constexpr int bad_key_length = 30; // a key longer than max_key_length
inline constexpr int bad_record_length = 31; // a record or buffer of the wrong length
inline constexpr int bad_argument = 32; // a mode, percentage or position out of range
inline constexpr int record_length_differs = 33; // rebuild: stored records have another length
inline constexpr int positions_exhausted = 34; // the data file has used every record position
inline constexpr int io_error = 35; // the storage failed
inline constexpr int map_cannot_grow = 36; // no address space left for a larger map
inline constexpr int transaction_lost = 37; // a locked batch could not be carried over
inline constexpr int transaction_too_large = 38; // one locked batch changed too much at once
inline constexpr int not_initialised = 39;
inline constexpr int already_initialised = 40;
inline constexpr int instance_taken = 41; // another process holds the instance
inline constexpr int record_locked = 42; // never given: this engine locks whole stores
inline constexpr int file_in_use = 43; // another process holds a file kept for one process
inline constexpr int out_of_descriptors = 44; // the process may open no more files
inline constexpr int no_current_record = 100;
inline constexpr int not_found = 101; // no record or key satisfies the request
inline constexpr int lock_held = 112; // the write lock is taken already

} // namespace isam::code
