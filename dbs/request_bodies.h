// The bodies of the database requests on records, sets, word tokens, permissions and the
// server's status, as the database server calls them by name. Table numbers are shared
// numbers (the frame has turned the connection's numbers into them and restored the
// connection's current records); records are in the caller's layout of their table; out
// arguments are written through their pointers; texts and blocks handed out are allocated
// with malloc for the host to free. Each returns an ErrorWord, 0 for success.
#pragma once

#include "api/core/services/errors.h"
#include "dbs/dbs_interface.h"

#include <cstdint>

extern "C" {

ErrorWord DbsCheckPerm(int permissions, int groups, const char* user, const char* kind,
    const char* object, std::int32_t* mask); // 1
ErrorWord DbsRecAdd(int table, void* record); // 2
ErrorWord DbsRecBump(int table, void* record, const char* column, std::int32_t increment,
    std::int32_t initial); // 3
ErrorWord DbsRecCount(int table, void* record, int prefix, std::int32_t* count); // 4
ErrorWord DbsRecCountRange(int table, void* low, void* high, std::int32_t* count); // 5
ErrorWord DbsRecDelete(int table); // 6
ErrorWord DbsRecFind(int table, void* record, int mode); // 7
ErrorWord DbsRecGetPos(int table, void* record, int prefix, std::int16_t percent); // 8
ErrorWord DbsRecNext(int table, void* record); // 9
ErrorWord DbsRecPrev(int table, void* record); // 10
ErrorWord DbsRecUpdate(int table, void* record, void* before); // 11
ErrorWord DbsServerStat(const char* host, char* path); // 13, dbs_path_room bytes
ErrorWord DbsSetFirst(int table, void* record, int prefix); // 15
ErrorWord DbsSetLast(int table, void* record, int prefix); // 16
ErrorWord DbsSetNext(int table, void* record, int prefix); // 17
ErrorWord DbsSetPrev(int table, void* record, int prefix); // 18
ErrorWord DbsTokenAdd(int tokens, int table, const char* text); // 24
ErrorWord DbsTokenCount(int tokens, int table, const char* text, std::int32_t* count); // 25
ErrorWord DbsTokenDelete(int tokens, int table, const char* text); // 26
ErrorWord DbsTokenFirst(int tokens, int table, void* record, const char* text); // 27
ErrorWord DbsTokenGetDelimiters(int table, char** text); // 28
ErrorWord DbsTokenGetExceptions(int table, char** text); // 29
ErrorWord DbsTokenNext(int tokens, int table, void* record, const char* text); // 30
ErrorWord DbsTokenZap(int tokens); // 31
ErrorWord DbsVariableRecAdd(int table, DbsDataBlock* block); // 32
ErrorWord DbsVariableRecRead(int table, DbsDataBlock* block); // 33

} // extern "C"
