// Records of an open user table in its two layouts: the caller's, in which records travel
// and clients work (every column at its record offset, or the columns of the caller-layout
// descriptor, matched by name), and the stored one, in which the engine keeps them (the
// descriptor's columns packed end to end). Also the table's record buffer and the keys of a
// stored record. Every operation works by table number, the data file's or an index's,
// since the registry gives the same descriptor for all of them; copies never leave their
// buffers, whatever the descriptor says.
//
//   std::vector<char> stored(stored_length(table));
//   to_stored(table, caller_record, stored);
//   std::string low = low_key(table + 1, stored);
#pragma once

#include "api/core/wire/user_tables.h"

#include <span>
#include <string>
#include <string_view>

// Keys are at most this long.
inline constexpr std::size_t max_key_bytes = 255;

// The stored record length; 0 when no descriptor is registered at the number.
int stored_length(int number);
// The table's record buffer (stored length bytes); empty when no descriptor is registered.
std::span<char> record_buffer(int number);
std::span<char> record_buffer(const DT_TABLE& table);

// Caller record to stored record; without a target, into the table's record buffer.
void to_stored(int number, std::span<const char> caller, std::span<char> stored);
void to_stored(int number, std::span<const char> caller);
void to_stored(const DT_TABLE& table, std::span<const char> caller, std::span<char> stored);
// Stored record to caller record; without a source, from the table's record buffer. Caller
// fields that no stored column feeds keep their values.
void to_caller(int number, std::span<char> caller, std::span<const char> stored);
void to_caller(int number, std::span<char> caller);
void to_caller(const DT_TABLE& table, std::span<char> caller, std::span<const char> stored);

// The key of the stored record for the index the number names, with the record-position
// part 0 (low) or all ones (high).
std::string low_key(int number, std::span<const char> stored);
std::string high_key(int number, std::span<const char> stored);
// A search bound: the key's first n bytes, then fill up to max_key_bytes.
std::string key_prefix_bound(std::string_view key, int n, char fill);
