// The replication log: a server installation keeps a second installation (the slave) in step
// by appending every database change it makes, and every change to cabinets, stored files
// and page images, to a binary log in the folder named by CABINET_PATH, which the slave
// program replays (file formats in api/core/services/replication_files.h). A record's body holds the
// request's arguments packed as they would travel to the server, with files and directory
// trees inside it. Records belong to the request set "DB" (the database server's requests)
// or "SLAVE" (the log's own requests below). Paths are stored in a portable form: a path
// under a cabinet's folder as "$CAB(<name>.<number>)<rest>", a path under an environment
// variable's value as "$<NAME><rest>" (fill_env_vars turns it back into a path).
//
// Logging runs only when the index file "log-bin.index" exists in CABINET_PATH and the
// disable counter is 0. Writers of every process share the files through the named mutex
// "KelSvrLog". The functions that send a request return the server's answer; the others 0,
// or the writer's error: 1 the lock, 3 the log file cannot be opened, 75 a write failed (the
// record is then cut off again). Every failure of the writer is also logged.
//
//   LogStoreFile("OMRA", "/srv/kel/forms/invoice.frm");   // SLAVE 13 "$OMRA/forms/invoice.frm"
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/packet_items.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/static_records.h"
#include "api/core/wire/user_tables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The requests of the "SLAVE" set.
enum SlaveRequest : int {
    SLAVE_ADD_CAB = 1,
    SLAVE_REC_ADD_OR_UPDATE = 2,
    SLAVE_ARCHIVE_DELETE_DOC = 3,
    SLAVE_ARCHIVE_DELETE_DOC_FOL = 4,
    SLAVE_ARCHIVE_SET_ARCHIVED = 5,
    SLAVE_ARCHIVE_SET_EXPORTED = 6,
    SLAVE_DELETE_CAB = 7,
    SLAVE_DELETE_FILE = 8,
    SLAVE_DELETE_IMAGE = 9,
    SLAVE_LINK_CAB = 10,
    SLAVE_OFFLINE = 11,
    SLAVE_REC_DELETE = 12,
    SLAVE_STORE_FILE = 13,
    SLAVE_STORE_PATH = 14,
    SLAVE_STORE_IMAGE = 15,
    SLAVE_STORE_IMAGE_RAW = 16,
    SLAVE_STORE_RESULTS = 17,
    SLAVE_TABLE_DELETE = 18,
    SLAVE_TOKEN_ADD = 19,
    SLAVE_TOKEN_DELETE = 20,
    SLAVE_UN_LINK_CAB = 21,
    SLAVE_UPDATE_CAB = 22,
};
inline constexpr int slave_request_count = 22;
// The name of a SLAVE request ("SlaveAddCab" ...); empty outside 1..22.
std::string_view slave_request_name(int request);

// The replication slave's server handle: port variable "SLAVE", default port 0, the SLAVE
// set's signatures.
ServerHandle* KelGetServerSlave();

// Database requests with logging: each sends its request to the database server and, when
// that succeeded, logging is on and the table takes part in replication, logs it. They
// return the server's answer; a record that cannot be logged is reported in the log file.
// Records are the table's record bytes; a record read or written becomes the table's
// current record, which the SLAVE records of deletes and tokens carry.
ErrorWord LogRecAdd(int table, std::span<std::byte> record);
ErrorWord LogRecBump(int table, std::span<std::byte> record, std::string_view text,
    std::int32_t first, std::int32_t second);
// Logged as SLAVE 12 with the table's current record.
ErrorWord LogRecDelete(int table);
// previous: the record as read before, or empty.
ErrorWord LogRecUpdate(int table, std::span<std::byte> record, std::span<std::byte> previous);
// Reading requests: nothing is logged.
ErrorWord LogRecFind(int table, std::span<std::byte> record, std::int32_t mode);
ErrorWord LogRecGetPos(
    int table, std::span<std::byte> record, std::int32_t mode, std::int16_t position);
ErrorWord LogRecNext(int table, std::span<std::byte> record);
ErrorWord LogRecPrev(int table, std::span<std::byte> record);
ErrorWord LogSetFirst(int table, std::span<std::byte> record, std::int32_t mode);
ErrorWord LogSetLast(int table, std::span<std::byte> record, std::int32_t mode);
ErrorWord LogSetNext(int table, std::span<std::byte> record, std::int32_t mode);
ErrorWord LogSetPrev(int table, std::span<std::byte> record, std::int32_t mode);
ErrorWord LogTokenFirst(
    int token_table, int table, std::span<std::byte> record, std::string_view text);
ErrorWord LogTokenNext(
    int token_table, int table, std::span<std::byte> record, std::string_view text);
// Logged as SLAVE 19 and 20 with the table's current record.
ErrorWord LogTokenAdd(int token_table, int table, std::string_view text);
ErrorWord LogTokenDelete(int token_table, int table, std::string_view text);
// Logged whatever the table.
ErrorWord LogTokenZap(int table);
ErrorWord LogVariableRecAdd(int table, DataBlock& value);
// Design tables ("DESIGN", "DTDESIGN") are not logged.
ErrorWord LogTableCreate(DT_TABLE& table);
// Logs nothing: the table is described in the log before its first record.
ErrorWord LogTableOpen(DT_TABLE& table);
// Logged only when the current log file described the table.
ErrorWord LogTableClose(int table);
// Logged as SLAVE 18 with the table's descriptor.
ErrorWord LogTableDelete(int table);
// Forget every current record (LogServerStop before its request).
ErrorWord LogServerClose(std::optional<std::string_view> host);
ErrorWord LogServerStop(std::optional<std::string_view> host);

// Control. The disable counter: logging runs while it is 0.
ErrorWord LogDisable();
ErrorWord LogEnable();
// Keeps a copy of the cabinet record in slot 0 or 1 with its type character (cab_flag)
// replaced; paths in the cabinet's folder are then logged relative to the cabinet.
ErrorWord LogSetCab(const cab_t& cabinet, char type, int slot);
// 1 when logging is on and the table (a registry number) takes part in replication: it is
// open, not a design table ("DESIGN", "DTDESIGN"), and not the table of a cabinet slot of
// type 'x' or 'X' on another machine. Else 0.
int LogIsLoggable(int table);
// Starts the replication slave, $OMRA/bin/KelSlave -d [-i <INIFILE>], without waiting.
void LogStartSlave();

// Records without a request to the server (nothing is logged while the counter is not 0).
// A record is the table's record bytes; previous is the record as read before, or empty.
// _LogRecAdd always returns 0.
ErrorWord _LogRecAdd(int table, std::span<std::byte> record);
ErrorWord _LogRecUpdate(int table, std::span<std::byte> record, std::span<std::byte> previous);
ErrorWord _LogRecDelete(int table, std::span<std::byte> record);
ErrorWord LogRecAddOrUpdate(int table, std::span<std::byte> record);
ErrorWord LogAddCab(const cab_t& cabinet);
ErrorWord LogLinkCab(const cab_t& cabinet);
ErrorWord LogDeleteCab(const cab_t& cabinet);
ErrorWord LogUnLinkCab(const cab_t& cabinet);
ErrorWord LogUpdateCab(const cab_t& cabinet);
ErrorWord LogOffline(const cab_t& cabinet);
// variable: null, a name beginning with '$' that stands before the path, or the name of a
// variable whose value begins the path.
ErrorWord LogDeleteFile(const char* variable, std::string_view path);
// Files under KELTMP or of the report folders, and files that cannot be read, are not logged.
ErrorWord LogStoreFile(const char* variable, std::string_view path);
ErrorWord LogStoreFileByCab(const cab_t& first, const cab_t& second, std::string_view path);
ErrorWord LogStorePath(const char* variable, std::string_view path);
ErrorWord LogStoreImage(const cab_t& cabinet, const image_t& page, std::string_view file);
ErrorWord LogStoreImageRaw(const cab_t& cabinet, const image_t& page, std::string_view file);
ErrorWord LogStoreResults(const cab_t& cabinet, const image_t& page, std::string_view file);
ErrorWord LogDeleteImage(const cab_t& cabinet, const image_t& page);
// These log whatever the disable counter says.
ErrorWord LogArchiveDeleteDoc(const cab_t& cabinet, std::string_view text, std::int16_t value);
ErrorWord LogArchiveDeleteDocFol(const cab_t& cabinet, std::string_view text, std::int16_t value);
ErrorWord LogArchiveSetArchived(const cab_t& cabinet, std::string_view text, std::int16_t value);
ErrorWord LogArchiveSetExported(const cab_t& cabinet, std::string_view text, std::int16_t value);

// The portable form of a path as the log stores it (see above); the cabinet form only for
// LogStoreFileByCab and table descriptors.
std::string log_logical_path(const char* variable, std::string_view path);

// Closes the index and forgets the log state (program start state).
void replication_log_reset();
