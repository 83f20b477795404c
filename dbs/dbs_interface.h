// The database interface as its host, the database server, sees it: the entry points it
// finds by name in the loaded library, and the records they share. The host calls the frame
// around every request: _DbsServerInit and DbsInitTrap once at start; _DbsUserOpen for each
// client connection (then it fills in the client's address and instance) and _DbsUserClose
// at disconnect; for each request _DbsUserSwitch, for each table-number argument
// _DbsUserRestore and _DbsUserGetDatno (the body gets the shared number), the body, then
// _DbsUserSave; table open, close and delete go through _DbsUserTable*; DbsServerStop at the
// end. Requests run one at a time across all connections. Every function returns an
// ErrorWord (0 for success) unless its comment says otherwise.
//
//   sys::SharedLibrary library("libdbsisam.so");
//   auto open = library.function<decltype(&_DbsUserOpen)>("_DbsUserOpen");
//   DbsUser* user = nullptr;
//   if (open(&user) == 0) user->instance = 2;
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/user_tables.h"

#include <cstdint>

// One connection's open table (the library's own).
struct DbsTableView;

// The word-token query of one connection: the query's word keys (at most 100 four-byte or
// 50 eight-byte keys), their count, the rarest word key and the last index key visited.
struct DbsTokenQuery {
    std::uint8_t keys[400];
    std::int32_t key_count;
    std::uint8_t rarest_key[8];
    std::uint8_t walk_key[256];
};

// Where a connection's client is, as the host fills it in: the address family (2 for
// IPv4), the port and the four IPv4 address bytes in network order.
struct DbsClientAddress {
    std::uint16_t family;
    std::uint16_t port;
    std::uint8_t ipv4[4];
    std::uint8_t unused[16];
};
static_assert(sizeof(DbsClientAddress) == 24, "the host's client-address area is 24 bytes");

// One client connection. The host keeps the pointer between requests and writes only
// client_address and instance; the rest belongs to the library.
struct DbsUser {
    int slot; // place in the library's connection slots
    int map_capacity; // entries of table_map and index_offsets
    DbsTableView** table_map; // by the connection's table number
    std::int16_t* index_offsets; // 0 for a table's data file, i for its index i
    DbsClientAddress client_address;
    std::int64_t connect_time; // seconds since 1970
    std::int64_t last_request_time;
    std::uint32_t request_count;
    DbsTokenQuery query;
    int instance; // -1 when none; dollar references in paths expand for it
};

// Bytes that travel as one argument; received blocks are allocated with malloc and belong
// to the receiver.
struct DbsDataBlock {
    int length;
    unsigned char* data;
};

// Carries a word and its text to the client of the running request and returns the
// client's answer.
using DbsTrapCallback = ErrorWord (*)(ErrorWord word, const char* text);

// Room of the text areas that SpiErrLoc fills.
inline constexpr int dbs_error_file_room = 15;
inline constexpr int dbs_error_text_room = 256;
// Room of the path area that DbsServerStat fills.
inline constexpr int dbs_path_room = 1024;

extern "C" {

// ---- engine ----
ErrorWord _DbsServerInit();
ErrorWord DbsServerStop(); // request 14
ErrorWord DbsServerClose(); // request 12
ErrorWord _DbsFlush();
ErrorWord _DbsMakeFdAvail();
int _DbsGetIsamErr();
int _DbsGetIsamFil();

// ---- connections and their tables ----
ErrorWord _DbsUserOpen(DbsUser** user);
ErrorWord _DbsUserClose(DbsUser* user);
ErrorWord _DbsUserSwitch(DbsUser* user);
// The caller's descriptor comes in and goes out through table; its datno names the number
// asked for (-1: the lowest free run) and comes back as the connection's number.
ErrorWord _DbsUserTableOpen(DbsUser* user, DT_TABLE** table);
ErrorWord _DbsUserTableClose(DbsUser* user, std::int16_t number);
ErrorWord _DbsUserTableDelete(DbsUser* user, std::int16_t number);
ErrorWord _DbsUserGetDatno(DbsUser* user, std::int16_t* number);
ErrorWord _DbsUserRestore(DbsUser* user, std::int16_t number);
ErrorWord _DbsUserSave(DbsUser* user, std::int16_t number);

// ---- replica write guard; a record is in the caller's layout, or null ----
ErrorWord _DbsCheckWritable(std::int16_t number, const void* record);
ErrorWord _DbsCheckWritableTable(DT_TABLE* table, const void* record);

// ---- error words ----
ErrorWord SpiErr(const char* source_file, int line, const char* text, int number, int detail1 = 0,
    int detail2 = 0);
ErrorWord SpiErrSet(const char* source_file, int line, const char* text, ErrorWord word);
// file gets at most dbs_error_file_room bytes, text dbs_error_text_room; null areas are
// passed over. Returns 0.
ErrorWord SpiErrLoc(char* file, int* line, char* text);

// ---- trap ----
ErrorWord DbsInitTrap(DbsTrapCallback callback);
ErrorWord DbsHandleError(ErrorWord word, const char* text);
ErrorWord DbsAutoSeqNotify(const char* text);

// ---- table requests ----
ErrorWord DbsTableClose(int table); // 19
ErrorWord DbsTableCreate(DT_TABLE* table); // 20
ErrorWord DbsTableDelete(int table); // 21
ErrorWord DbsTableOpen(DT_TABLE* table); // 22
ErrorWord DbsTableRebuild(DT_TABLE* table, int flag); // 23

} // extern "C"

// The other request bodies, as the host calls them when the library has them: table
// numbers are shared numbers, records are in the caller's layout of their table, out
// arguments are written through their pointers, and allocated texts and blocks are made
// with malloc for the host to free.
using DbsCheckPermBody = ErrorWord (*)(int permissions, int groups, const char* kind,
    const char* object, const char* user, std::int32_t* mask); // 1
using DbsRecordBody = ErrorWord (*)(int table, void* record); // 2, 9, 10
using DbsRecBumpBody = ErrorWord (*)(
    int table, void* record, const char* column, std::int32_t increment, std::int32_t initial); // 3
using DbsRecCountBody
    = ErrorWord (*)(int table, void* record, int prefix, std::int32_t* count); // 4
using DbsRecCountRangeBody
    = ErrorWord (*)(int table, void* low, void* high, std::int32_t* count); // 5
using DbsTableBody = ErrorWord (*)(int table); // 6, 31
using DbsRecordModeBody = ErrorWord (*)(int table, void* record, int mode); // 7, 15-18
using DbsRecGetPosBody
    = ErrorWord (*)(int table, void* record, int prefix, std::int16_t percent); // 8
using DbsRecUpdateBody = ErrorWord (*)(int table, void* record, void* before); // 11
using DbsServerStatBody = ErrorWord (*)(const char* host, char* path); // 13, dbs_path_room
using DbsTokenTextBody = ErrorWord (*)(int tokens, int table, const char* text); // 24, 26
using DbsTokenCountBody
    = ErrorWord (*)(int tokens, int table, const char* text, std::int32_t* count); // 25
using DbsTokenRecordBody
    = ErrorWord (*)(int tokens, int table, void* record, const char* text); // 27, 30
using DbsAllocatedTextBody = ErrorWord (*)(int table, char** text); // 28, 29
using DbsDataBlockBody = ErrorWord (*)(int table, DbsDataBlock* block); // 32, 33
