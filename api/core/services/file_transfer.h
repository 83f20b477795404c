// Files, directory trees and file status records as request arguments. When the server runs
// on this machine a file travels as its path and the server opens it itself; otherwise it
// travels as a null text, a byte count and its bytes. A directory tree travels as a sequence
// of (kind, name) text pairs:
//   "D" name ... "D" ".."   a directory and its entries
//   "L" name folder         a file that the server on this machine copies from folder
//   "F" name count bytes    a file and its contents
// closed by "D" "..". Names in a received tree are single names; files are written only
// below the folder the caller chose.
//
//   kel_pack_file(buffer, ":100,199,/data/report.txt", false);   // bytes 100 to 199
#pragma once

#include "api/core/wire/packet_buffer.h"

#include <cstdint>
#include <string>
#include <string_view>

// A sub-file name ":first,last,path" names bytes first to last (both included) of path; any
// other name is a plain path with first and last 0.
struct SubFileRange {
    std::string path;
    std::int32_t first = 0;
    std::int32_t last = 0;
};
SubFileRange KelSubFile(std::string_view file_name);

// Sends a file: its name as a text when the server is on this host or the file cannot be
// examined or read (returns 0); else a null text, the byte count (last - first + 1 when last
// is not 0, else the whole file, never more than the file holds from first) and the bytes
// (returns 1).
int kel_pack_file(PacketBuffer& buffer, std::string_view file_name, bool host_is_local);

// Receives a file: a text is the path of a file that already exists (returns 0, path holds
// it, at most 255 characters); otherwise the contents go into a new temporary file whose
// path is stored (returns 1). Contents that cannot be stored are read and dropped.
int kel_unpack_file(PacketBuffer& buffer, std::string& path);

// Sends the tree below directory, entries in name order. Only directories and regular files
// are sent; a file that cannot be read is left out.
void kel_pack_dir(PacketBuffer& buffer, std::string_view directory, bool host_is_local);

// Receives a tree into directory (created with its parents). An entry whose name is not a
// single name is read and dropped (a directory with everything in it); a file that cannot be
// created is logged and its bytes dropped; a linked file is copied only when it is a regular
// file.
void kel_unpack_dir(PacketBuffer& buffer, std::string_view directory, bool host_is_local);

// True for a name that stays in the folder it is joined to: not empty, not "." or "..", no
// separator, no drive letter.
bool is_single_name(std::string_view name);

// What travels of a file status record: its modification time.
struct KelFileStatus {
    std::int32_t modified = 0;
    bool operator==(const KelFileStatus&) const = default;
};
int kel_pack_stat(PacketBuffer& buffer, const KelFileStatus& status);
KelFileStatus kel_unpack_stat(PacketBuffer& buffer);
