// Index keys: how a record's key for an index is made, how a caller's key is read at the
// index's key length, and the record-position suffix that keeps equal keys apart in an
// index that allows them. Keys compare byte by byte; number segments stand in a key most
// significant byte first (a signed integer with its sign bit flipped, a floating-point number
// with its sign bit flipped when positive and every bit flipped when negative), so that they
// compare as numbers. Every key the engine takes or hands out has this form, and a bound filled with
// 0x00 or 0xFF bytes stays the lowest or the highest key of its prefix.
#pragma once

#include "platform/isam/definition.h"

#include <string>
#include <string_view>

namespace isam {

// Appends the 4-byte suffix of a position, most significant byte first, so that equal keys
// sort by position.
void append_position_suffix(std::string& key, Position position);

// The position in the last four bytes of a key of a duplicate index.
Position position_from_suffix(std::string_view key);

// Bytes of a record that the index's segments read (the end of the furthest segment).
int record_bytes_needed(const IndexDef& index);

// The index's key of a record that lies at position: the segments one after another (each
// in its mode's form), zero bytes up to the key part's length, then the position suffix when duplicates are allowed.
// The record must hold record_bytes_needed(index) bytes. The key replaces out's contents.
void record_key(
    const IndexDef& index, std::string_view record, Position position, std::string& out);

// A caller's key read at the index's key length: longer keys are cut, shorter ones filled
// with zero bytes. Search keys of duplicate indexes keep whatever suffix the caller gave.
void search_key(const IndexDef& index, std::string_view key, std::string& out);

// The stored form of a key that a caller adds or deletes on its own: the key part read as
// above, then, for a duplicate index, the suffix of position (any suffix given is replaced).
void entry_key(const IndexDef& index, std::string_view key, Position position, std::string& out);

} // namespace isam
