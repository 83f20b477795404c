// The request catalogue: for every request of the three server kinds its number, its name
// where the system gives one, and its CommandSignature, the list of arguments a request takes
// and how each one travels. The client packs its caller's arguments by these signatures and
// the servers read them by the same tables, so both ends always agree.
//
//   const RequestEntry* login = main_server_requests().find(SvrLogin);
//   login->signature.count();                       // 5: host, text, user, password, flags
//   login->signature.pairs[0].role() == ROLE_OPEN;  // the host is connected to
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum class ServerKind : std::uint8_t { main, database, third };

// ArgumentPair::flags: the low bits say which way the value travels, the high four bits give
// the argument's role.
inline constexpr std::uint8_t ARG_SENT = 0x01;
inline constexpr std::uint8_t ARG_RECEIVED = 0x02;

enum ArgumentRole : std::uint8_t {
    ROLE_NONE = 0x00,
    ROLE_FILE = 0x10, // a path that names a file: travels as code 26, comes back as 27
    ROLE_DIRECTORY = 0x20, // a path that names a directory tree: 28 out, 29 back
    ROLE_ELEMENT = 0x30, // an element of the list named by an earlier argument
    ROLE_RECORD = 0x40, // a record of the table named by an earlier argument
    ROLE_LIST_TYPE = 0x50, // a ListType: gives the element and record types
    ROLE_TEMPORARY_FLAG = 0x60, // set when the file received before it is a temporary copy
    ROLE_OPEN = 0x70, // host: connected to; cab_t: kept with the connection; DT_TABLE: registered
    ROLE_CLOSE = 0x80, // host: its connection closed after the reply; table: unregistered
    ROLE_SELECT = 0x90, // host or DT_TABLE: its open connection made current
    ROLE_CONNECT = 0xA0, // host: connected to before and closed after the reply
};

struct ArgumentPair {
    std::uint8_t type = 0; // WireTypeCode
    std::uint8_t flags = 0;

    constexpr bool sent() const { return (flags & ARG_SENT) != 0; }
    constexpr bool received() const { return (flags & ARG_RECEIVED) != 0; }
    constexpr ArgumentRole role() const { return static_cast<ArgumentRole>(flags & 0xF0); }
    bool operator==(const ArgumentPair&) const = default;
};

// Up to 15 (type, flags) pairs in argument order, ended by the first pair whose type is 0:
// a request has at most 14 arguments.
struct CommandSignature {
    static constexpr std::size_t max_arguments = 14;
    std::array<ArgumentPair, max_arguments + 1> pairs {};

    constexpr int count() const
    {
        int n = 0;
        while (n < static_cast<int>(max_arguments) && pairs[static_cast<std::size_t>(n)].type != 0)
            ++n;
        return n;
    }
    constexpr std::span<const ArgumentPair> arguments() const
    {
        return std::span<const ArgumentPair>(pairs).first(static_cast<std::size_t>(count()));
    }
    bool operator==(const CommandSignature&) const = default;
};
static_assert(sizeof(CommandSignature) == 30, "a signature is 30 bytes as the protocol lists it");

struct RequestEntry {
    int number = 0;
    std::string_view name; // empty where the system gives none
    CommandSignature signature;
    bool listed = false; // false for a number that names no request (0, and the main server's 27)
    int secret_argument = -1; // an argument that must never be shown (a password), or -1
};

// One server kind's table: entry n describes request n; entry 0 describes none.
struct RequestCatalogue {
    ServerKind kind = ServerKind::main;
    std::span<const RequestEntry> entries;

    // The entry of a listed request; null for any other number.
    const RequestEntry* find(int request) const;
    // The number of the first request with this name; nullopt when none has it.
    std::optional<int> number_of(std::string_view name) const;
    // The highest request number of the table.
    int last() const { return static_cast<int>(entries.size()) - 1; }
};

const RequestCatalogue& main_server_requests();
const RequestCatalogue& database_server_requests();
const RequestCatalogue& third_server_requests();
const RequestCatalogue& requests_of(ServerKind kind);

// The name of a database-server request (1 to 33), as the replication log labels its
// records; empty for any other number.
std::string_view database_request_name(int request);

// Reads a signature in the catalogue's own notation: arguments separated by commas, each a
// wire type code, then '>' when it is sent, '<' when it is received ("<>" both ways), then
// optionally a role word: file, dir, elem, rec, listtype, tmpflag, open, close, select or
// connect. "none" is a request without arguments. Used at compile time for the tables;
// nullopt for text that does not follow the notation.
std::optional<CommandSignature> parse_signature(std::string_view notation);

// Request numbers by name. Where the system knows a request under two names, both are given.
// Main server:
inline constexpr int SvrLinkDocsToFolder = 1;
inline constexpr int SvrLinkDocToFolders = 2;
inline constexpr int SvrLinkDocsToFolders = 3;
inline constexpr int SvrPutTemplate = 6;
inline constexpr int SvrAuditList = 14;
inline constexpr int SvrAuditEntry = 15;
inline constexpr int SvrLock = 17;
inline constexpr int SvrUnlock = 18;
inline constexpr int SvrGetDeviceSettings = 20;
inline constexpr int SvrSetDeviceSettings = 21;
inline constexpr int SvrBoundIsNotDup = 22;
inline constexpr int SvrBoundMissingBack = 23;
inline constexpr int SvrBoundMissingFront = 24;
inline constexpr int SvrCheckPerm = 28;
inline constexpr int SvrCloseCab = 29;
inline constexpr int SvrLogout = 30;
inline constexpr int SvrCopyCab = 31;
inline constexpr int SvrUnlinkDocsFromFolder = 33;
inline constexpr int SvrUnlinkDocFromFolders = 34;
inline constexpr int SvrUnlinkDocsFromFolders = 35;
inline constexpr int SvrDeleteTemplate = 40;
inline constexpr int SvrDistributeDocs = 42;
inline constexpr int SvrDupOptical = 43;
inline constexpr int SvrGetIcrErrText = 44;
inline constexpr int SvrGetIsamErrText = 45;
inline constexpr int SvrJukeboxLists = 58;
inline constexpr int SvrPageHits = 60;
inline constexpr int SvrListUnassigned = 69;
inline constexpr int SvrListUnfiledDocs = 69;
inline constexpr int SvrGetOptionChoices = 70;
inline constexpr int SvrGetDevice = 72;
inline constexpr int SvrGetUserDefault = 73;
inline constexpr int SvrGetUserDevice = 73;
inline constexpr int SvrGetOptionDefault = 74;
inline constexpr int SvrGetTemplate = 80;
inline constexpr int SvrCheckTraining = 81;
inline constexpr int SvrGetOption = 82;
inline constexpr int SvrImportCab = 84;
inline constexpr int SvrInitOptical = 85;
inline constexpr int SvrJukeboxCommand = 88;
inline constexpr int SvrLinkCab = 89;
inline constexpr int SvrObjectToRecord = 90;
inline constexpr int SvrListAdd = 91;
inline constexpr int SvrListDeleteSelected = 97;
inline constexpr int SvrListClear = 98;
inline constexpr int SvrListClose = 99;
inline constexpr int SvrListCopy = 101;
inline constexpr int SvrListCount = 103;
inline constexpr int SvrListDeselectAll = 104;
inline constexpr int SvrListDeselectOne = 105;
inline constexpr int SvrListGetPos = 109;
inline constexpr int SvrListSortOrder = 110;
inline constexpr int SvrListType = 111;
inline constexpr int SvrListGetType = 111;
inline constexpr int SvrListKind = 111;
inline constexpr int SvrListNextSelected = 112;
inline constexpr int SvrListOpen = 113;
inline constexpr int SvrListPrevSelected = 114;
inline constexpr int SvrListSelectAll = 116;
inline constexpr int SvrListSelectFoldersOfDoc = 117;
inline constexpr int SvrListSelectDocsOfFolder = 118;
inline constexpr int SvrListSelectOne = 119;
inline constexpr int SvrListSelectedCount = 120;
inline constexpr int SvrListSelCount = 120;
inline constexpr int SvrListPutFile = 121;
inline constexpr int SvrListSetPos = 122;
inline constexpr int SvrListFill = 124;
inline constexpr int SvrGetFile = 126;
inline constexpr int SvrGetFormNames = 127;
inline constexpr int SvrLocalizeForm = 127;
inline constexpr int SvrGetPageFile = 128;
inline constexpr int SvrGetPageText = 130;
inline constexpr int SvrMakeNearline = 133;
inline constexpr int SvrLocateVolume = 138;
inline constexpr int SvrLocateVolumeAck = 139;
inline constexpr int SvrTakeOffline = 140;
inline constexpr int SvrOpenCab = 141;
inline constexpr int SvrLogin = 142;
inline constexpr int SvrGetEnv = 154;
inline constexpr int SvrRestoreOptical = 155;
inline constexpr int SvrDocumentSearch = 158;
inline constexpr int SvrDocSearch = 158;
inline constexpr int SvrSelectDevice = 159;
inline constexpr int SvrSetUserDefault = 160;
inline constexpr int SvrSetUserDevice = 160;
inline constexpr int SvrSetOption = 161;
inline constexpr int SvrPutSampleFile = 162;
inline constexpr int SvrPutFile = 162;
inline constexpr int SvrPutPageFile = 163;
inline constexpr int SvrPutPageText = 164;
inline constexpr int SvrRecordToObject = 166;
inline constexpr int SvrRecToObject = 166;
inline constexpr int SvrRecAdd = 167;
inline constexpr int SvrRecTextAdd = 168;
inline constexpr int SvrRecCount = 169;
inline constexpr int SvrRecDelete = 170;
inline constexpr int SvrRecRead = 171;
inline constexpr int SvrRecTextRead = 172;
inline constexpr int SvrRecFirst = 173;
inline constexpr int SvrRecAtPercent = 174;
inline constexpr int SvrRecLast = 175;
inline constexpr int SvrRecNext = 176;
inline constexpr int SvrRecPrev = 177;
inline constexpr int SvrRecUpdate = 178;
inline constexpr int SvrRecTextUpdate = 179;
inline constexpr int SvrUnlinkCab = 183;
// Requests that come in pairs, the first for a document list and the second for a folder
// list, share their names: SvrArchiveToCab 8 and 9, SvrArchiveImage 10 and 11,
// SvrArchiveIndex 12 and 13.

// Database server:
inline constexpr int DbCheckPerm = 1;
inline constexpr int DbRecAdd = 2;
inline constexpr int DbRecBump = 3;
inline constexpr int DbRecCount = 4;
inline constexpr int DbRecCountRange = 5;
inline constexpr int DbRecDelete = 6;
inline constexpr int DbRecFind = 7;
inline constexpr int DbRecGetPos = 8;
inline constexpr int DbRecNext = 9;
inline constexpr int DbRecPrev = 10;
inline constexpr int DbRecUpdate = 11;
inline constexpr int DbServerClose = 12;
inline constexpr int DbServerStat = 13;
inline constexpr int DbServerStop = 14;
inline constexpr int DbSetFirst = 15;
inline constexpr int DbSetLast = 16;
inline constexpr int DbSetNext = 17;
inline constexpr int DbSetPrev = 18;
inline constexpr int DbTableClose = 19;
inline constexpr int DbTableCreate = 20;
inline constexpr int DbTableDelete = 21;
inline constexpr int DbTableOpen = 22;
inline constexpr int DbTableRebuild = 23;
inline constexpr int DbTokenAdd = 24;
inline constexpr int DbTokenCount = 25;
inline constexpr int DbTokenDelete = 26;
inline constexpr int DbTokenFirst = 27;
inline constexpr int DbTokenGetDelimiters = 28;
inline constexpr int DbTokenGetExceptions = 29;
inline constexpr int DbTokenNext = 30;
inline constexpr int DbTokenZap = 31;
inline constexpr int DbVariableRecAdd = 32;
inline constexpr int DbVariableRecRead = 33;
