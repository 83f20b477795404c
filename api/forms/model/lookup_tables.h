// The lookup tables of a form: named tables of text keys and values, filled by table(
// statements of form files, written back by the form writer, read by the expression functions
// lookup(, replace( and bitlookup(, and open to programs through the KelCfs functions. Keys
// sort by their leading integer first (2 before 10), then in byte order. A null form behaves
// as a form without tables.
//
//   KelCfsTableEntrySet(form, "states", "1", "Ohio");
//   for (auto key = KelCfsTableEntryFirst(form, "states"); key; key = KelCfsTableEntryNext(form))
#pragma once

#include "base/imap.h"

#include <string>
#include <string_view>

struct KelForm;

// The table set of a form: an IMap of table name -> IMap of key -> value (C texts; a value
// may be absent). Copying it copies every table.
class TableSet {
public:
    TableSet();
    TableSet(const TableSet& other);
    TableSet& operator=(const TableSet& other);
    ~TableSet();

    IMap* get() const { return map_; }
    IMap** handle() { return &map_; }

private:
    IMap* map_ = nullptr;
};

// Address of the form's table-set handle; null for a null form.
IMap** KelCfsGetTables(KelForm* form);
// Creates the table when absent (an existing one keeps its entries); returns its map.
IMap* KelCfsTableAdd(KelForm* form, std::string_view table);
void KelCfsTableDelete(KelForm* form, std::string_view table);
bool KelCfsTableExists(KelForm* form, std::string_view table);
// Creates the table when absent and stores a copy of the value under the key, replacing an
// earlier value. A null value leaves an existing entry as it is and creates an absent one
// without a value. Returns the stored value.
const char* KelCfsTableEntrySet(
    KelForm* form, std::string_view table, std::string_view key, const char* value);
// The stored value (the table's own); null when the table, the key or the value is absent.
const char* KelCfsTableEntryGet(KelForm* form, std::string_view table, std::string_view key);
void KelCfsTableEntryDelete(KelForm* form, std::string_view table, std::string_view key);
// Makes the table current (for KelCfsTableNext too) and returns its first key; null when the
// table is absent or empty.
const char* KelCfsTableEntryFirst(KelForm* form, std::string_view table);
// The next key of the current table; null at the end and on every later call.
const char* KelCfsTableEntryNext(KelForm* form);
// The first table's name (name order) / the next one's; null when there is none.
const char* KelCfsTableFirst(KelForm* form);
const char* KelCfsTableNext(KelForm* form);

// What table( statements do: KelCfsTableEntrySet without a result.
void form_table_set(KelForm* form, std::string_view table, std::string_view key, const char* value);
// lookup(table, key, default): the table-lookup hook's answer when that hook is installed,
// else the form's value; the default when there is none.
std::string form_table_lookup(
    KelForm* form, std::string_view table, std::string_view key, std::string_view default_text);
// replace(table, text): every occurrence of each key, in key order, replaced by its value,
// left to right; inserted values are not searched again for the same key. The walk ends at a
// key or value that is absent or an empty key.
std::string form_table_replace(KelForm* form, std::string_view table, std::string_view text);
// bitlookup(table, bits, on): the values of the keys "0", "1", ... for the positions of bits
// that hold the first character of on, in order.
std::string form_table_bitlookup(
    KelForm* form, std::string_view table, std::string_view bits, std::string_view on);
