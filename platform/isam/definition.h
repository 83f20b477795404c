// The descriptor of a file set: a data file of fixed- or variable-length records and the
// indexes kept over it, each index key made of segments of the record. Callers fill it to
// create, open, close and rebuild a set; the engine checks it before it touches any file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isam {

using Position = std::uint32_t; // a record's place in its data file; 0 is none

inline constexpr std::size_t max_key_length = 255;
inline constexpr int max_record_length = 65535; // fixed length, or the fixed part
inline constexpr int max_indexes = 64; // per data file
inline constexpr int max_segments = 32; // per index
inline constexpr std::size_t position_suffix_length = 4;
inline constexpr int variable_length_mode = 0x4; // data file mode bit
inline constexpr std::size_t max_variable_record = 0x7fffffff;

// Segment modes the keys honour; any other mode takes the record's bytes as they are.
inline constexpr int segment_bytes = 0;
inline constexpr int segment_unsigned = 1; // an integer, least significant byte first
inline constexpr int segment_signed = 8; // a two's-complement integer, the same way
inline constexpr int segment_float = 9; // an IEEE float (4 bytes) or double (8), the same way

// Who may have a set's file open. Between processes: every process that opens it shares it
// through a lock file beside it. This process only: the file is locked for this process while
// it is open (another process's open, sharing or not, answers code::file_in_use, as this
// one's does while others share it), has no lock file and is held by one descriptor; its size follows the store's memory map, which is reserved on disk
// as it grows, so that a full disk fails a write instead of the process.
enum class FileSharing { between_processes, this_process_only };

struct KeySegment {
    int offset = 0; // in the record
    int length = 0;
    int mode = 0; // segment_unsigned, segment_signed and segment_float keys sort by number
};

struct IndexDef {
    int key_length = 0; // with the position suffix when duplicates are allowed
    int key_type = 0; // kept, no effect on the keys
    int duplicates = 0; // non-zero: equal keys allowed, each ending in its record position
    int null_key = 0; // kept, no effect on the keys
    int empty_char = 0; // kept, no effect on the keys
    std::string name;
    std::vector<KeySegment> segments;
};

struct FileSetDef {
    std::string path; // without extension; the engine adds its own
    // When set, the folder the files must lie in: every folder on the way from it is
    // opened beneath its descriptor, and no link may lead out of it.
    std::string root;
    int data_file = -1; // number asked for the data file, -1 lets the engine choose
    int assigned_file = -1; // set by create and open: the data file's number
    int record_length = 0; // of fixed-length records, or of the fixed part of variable ones
    int data_extension = 0; // kept, no effect
    int data_mode = 0; // variable_length_mode; other bits have no effect
    int index_extension = 0;
    int index_mode = 0;
    std::string first_field;
    std::string last_field;
    std::vector<IndexDef> indexes;
};

// The extension the engine gives a set's data file (the indexes live in the same file).
inline constexpr const char* data_file_extension = ".dat";

// Length of an index key without the position suffix.
int key_part_length(const IndexDef& index);

// 0 when the descriptor can be used, else code::bad_definition: record length 1 ..
// max_record_length, 0 .. max_indexes indexes, each key 1 .. max_key_length long (at least
// one byte more than the suffix when duplicates are allowed), 1 .. max_segments segments of
// positive length inside the record whose lengths together fit the key part.
int check_definition(const FileSetDef& set);

} // namespace isam
