/*
 * Turns a short text notation for request arguments into signatures and keeps one table of
 * requests for each of three server kinds. The same parser runs while compiling, where build_table
 * turns rows into entries indexed by request number, and at run time through parse_signature. A
 * lookup by number indexes straight into a table, a lookup by name scans it. The tables are
 * constant data, so no call has to come first and lookups share no changing state.
 */
#include "api/core/requests/request_catalogue.h"

#include <algorithm>

namespace {

// Reads the notation into a signature; nullopt for text that does not follow it.
constexpr std::optional<CommandSignature> read_notation(std::string_view text)
{
    // Strips spaces only, not tabs. A part made up of spaces becomes empty and is refused below.
    auto trim = [](std::string_view part) {
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        return part;
    };
    CommandSignature signature;
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    // "none" is a valid signature without arguments, whereas empty text is an error. A row whose
    // notation was forgotten therefore does not pass for a request that takes nothing.
    if (text == "none")
        return signature;
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        // Each turn takes one argument off the front. From "16>, 6<" the first turn gets "16>" and
        // leaves " 6<"; the second trims that to "6<" and leaves nothing, which ends the loop.
        std::string_view part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // The limit is tested before the pair is stored, so pairs is not written past its end. The
        // longest row, SvrDocumentSearch with 14 arguments, sets the least value that
        // max_arguments can have.
        if (part.empty() || count == CommandSignature::max_arguments)
            return std::nullopt;
        int code = 0;
        std::size_t at = 0;
        // Reads the decimal type code. For "41<>" code goes from 0 to 4 to 41, and at stops at 2,
        // on the direction sign.
        while (at < part.size() && part[at] >= '0' && part[at] <= '9')
            code = code * 10 + (part[at++] - '0');
        // Codes run from 1 to 79. A part that does not begin with a digit leaves at on 0 and fails
        // here.
        if (at == 0 || code <= 0 || code > 79)
            return std::nullopt;
        std::uint8_t flags = 0;
        // The two-character sign has to be tested before the single "<". Otherwise "41<>" would be
        // taken as received only, and the ">" left over would be refused as an unknown role.
        if (part.substr(at).starts_with("<>")) {
            flags = ARG_SENT | ARG_RECEIVED;
            at += 2;
        } else if (at < part.size() && part[at] == '>') {
            flags = ARG_SENT;
            ++at;
        } else if (at < part.size() && part[at] == '<') {
            flags = ARG_RECEIVED;
            ++at;
        } else {
            return std::nullopt;
        }
        // What follows the sign is the role, and it must match one of the words in full; no text
        // at all gives ROLE_NONE. In "2< file" the rest is " file", trimmed to "file".
        const std::string_view role = trim(part.substr(at));
        constexpr std::pair<std::string_view, ArgumentRole> roles[]
            = {{"", ROLE_NONE}, {"file", ROLE_FILE}, {"dir", ROLE_DIRECTORY},
                {"elem", ROLE_ELEMENT}, {"rec", ROLE_RECORD}, {"listtype", ROLE_LIST_TYPE},
                {"tmpflag", ROLE_TEMPORARY_FLAG}, {"open", ROLE_OPEN}, {"close", ROLE_CLOSE},
                {"select", ROLE_SELECT}, {"connect", ROLE_CONNECT}};
        bool known = false;
        for (const auto& [word, value] : roles) {
            if (word == role) {
                // Direction and role share one byte, so a role value must not use the ARG_SENT or
                // ARG_RECEIVED bits, or it would change which way the argument travels.
                flags = static_cast<std::uint8_t>(flags | value);
                known = true;
            }
        }
        // An unknown word is refused and not ignored, because api_send acts on the roles. If a
        // misspelt "close" were accepted as no role, the connection would stay open after the
        // request.
        if (!known)
            return std::nullopt;
        signature.pairs[count++] = {static_cast<std::uint8_t>(code), flags};
    }
    return signature;
}

// The tables below fill these members by position, so their order must match the rows. An empty
// name is allowed and leaves the request reachable by number alone.
struct Row {
    int number;
    std::string_view name;
    std::string_view notation;
    // Position, counted from 0, of the argument that api_send marks as secret when packing it; -1
    // for none. SvrLogin has 3, its fourth argument.
    int secret_argument = -1;
};

// The table of a server kind, built at compile time: a row whose notation does not read,
// or a number out of place, stops the build.
template <std::size_t Size, std::size_t N>
consteval std::array<RequestEntry, Size> build_table(const Row (&rows)[N])
{
    // The array is indexed by request number, so Size has to be the highest number plus one. Each
    // entry gets its number first, and those without a row stay unlisted, as entry 0 and the main
    // server's 27 do.
    std::array<RequestEntry, Size> entries {};
    for (std::size_t at = 0; at < Size; ++at)
        entries[at].number = static_cast<int>(at);
    for (const Row& row : rows) {
        const auto signature = read_notation(row.notation);
        // Reaching a throw in a consteval function is not a constant expression, so the compiler
        // rejects the table and nothing is thrown at run time. Number 0 is refused here because
        // find does not accept it as a request.
        if (!signature || row.number <= 0 || row.number >= static_cast<int>(Size))
            throw "a catalogue row does not read";
        RequestEntry& entry = entries[static_cast<std::size_t>(row.number)];
        // listed becomes true once a row is stored, so a second row with the same number is caught
        // here and does not replace the first.
        if (entry.listed)
            throw "a request is listed twice";
        entry = {row.number, row.name, *signature, true, row.secret_argument};
    }
    return entries;
}

// clang-format off
constexpr Row main_rows[] = {
    {1, "SvrLinkDocsToFolder", "39>, 16>"},
    {2, "SvrLinkDocToFolders", "36>, 16>"},
    {3, "SvrLinkDocsToFolders", "16>, 16>"},
    {4, "", "2>, 2> file, 2>"},
    {5, "", "2>, 1>, 2> file, 2>, 2>"},
    {6, "SvrPutTemplate", "12>, 2>, 2>, 16>, 2> file, 2>"},
    {7, "", "2>, 2> file, 2>"},
    {8, "SvrArchiveToCab", "16>, 34>, 12>, 7>, 5>"},
    {9, "SvrArchiveToCab", "16>, 34>, 12>, 7>, 5>"},
    {10, "SvrArchiveImage", "16>, 2>, 12>, 24>"},
    {11, "SvrArchiveImage", "16>, 2>, 12>, 24>"},
    {12, "SvrArchiveIndex", "16>, 34>, 2>, 12>, 12>, 24>"},
    {13, "SvrArchiveIndex", "16>, 34>, 2>, 12>, 12>, 24>"},
    {14, "SvrAuditList", "16>, 2>, 23>, 23>, 9>, 9>"},
    {15, "SvrAuditEntry", "1>, 2>, 9>, 1>, 2>"},
    {16, "", "1>, 2>, 9>, 2< file"},
    {17, "SvrLock", "none"},
    {18, "SvrUnlock", "none"},
    {19, "", "2>, 2>, 2>, 2>, 2>, 16>"},
    {20, "SvrGetDeviceSettings", "1>, 4<"},
    {21, "SvrSetDeviceSettings", "1>, 2>"},
    {22, "SvrBoundIsNotDup", "41<>, 41<>"},
    {23, "SvrBoundMissingBack", "41<>, 41<>"},
    {24, "SvrBoundMissingFront", "41<>, 41<>"},
    {25, "", "2< file, 12>"},
    {26, "", "20>"},
    {28, "SvrCheckPerm", "2>, 2>, 5>"},
    {29, "SvrCloseCab", "none"},
    {30, "SvrLogout", "2> close"},
    {31, "SvrCopyCab", "16>"},
    {32, "", "16>, 5>"},
    {33, "SvrUnlinkDocsFromFolder", "39>, 16>"},
    {34, "SvrUnlinkDocFromFolders", "36>, 16>"},
    {35, "SvrUnlinkDocsFromFolders", "16>, 16>"},
    {36, "", "16>, 5>"},
    {37, "", "2>"},
    {38, "", "16>, 5>"},
    {39, "", "2>, 1>"},
    {40, "SvrDeleteTemplate", "12>, 2>"},
    {41, "", "2>"},
    {42, "SvrDistributeDocs", "16>, 34>, 16>, 12>"},
    {43, "SvrDupOptical", "2>"},
    {44, "SvrGetIcrErrText", "14>, 4<"},
    {45, "SvrGetIsamErrText", "14>, 4<"},
    {46, "", "14>, 4<"},
    {47, "", "14>, 4<"},
    {48, "", "5>, 12>, 16>"},
    {49, "", "2>, 2>, 2>, 2>, 2>, 2>, 2>, 2>, 16>"},
    {50, "", "5>, 69>"},
    {51, "", "2<, 16>"},
    {52, "", "2>, 2>, 6<"},
    {53, "", "2>, 2>, 11<"},
    {54, "", "12>, 20>, 16>"},
    {55, "", "16>"},
    {56, "", "16>, 12>"},
    {57, "", "16>"},
    {58, "SvrJukeboxLists", "16>, 16>, 16>"},
    {59, "", "16>"},
    {60, "SvrPageHits", "41>, 16>"},
    {61, "", "16>"},
    {62, "", "16>, 16>, 23>, 5>"},
    {63, "", "16>, 2>, 2>"},
    {64, "", "1>, 16>"},
    {65, "", "1>, 16>"},
    {66, "", "16>"},
    {67, "", "16>"},
    {68, "", "16>"},
    {69, "SvrListUnassigned", "16>"},
    {70, "SvrGetOptionChoices", "1>, 2>, 16>"},
    {71, "", "2<, 2<"},
    {72, "SvrGetDevice", "1>, 2<"},
    {73, "SvrGetUserDefault", "1>, 2>, 2<"},
    {74, "SvrGetOptionDefault", "1>, 2>, 2<"},
    {75, "", "2>, 2< file, 2<"},
    {76, "", "1>, 2>, 8<"},
    {77, "", "69<>"},
    {78, "", "2>, 1>, 2< file, 2<, 2<"},
    {79, "", "1>, 4<"},
    {80, "SvrGetTemplate", "12>, 2>, 2<, 16>, 10<, 2< file, 2<"},
    {81, "SvrCheckTraining", "2>, 2< file, 2<"},
    {82, "SvrGetOption", "1>, 2>, 2<"},
    {83, "", "2>, 1>, 16>"},
    {84, "SvrImportCab", "34>, 5>"},
    {85, "SvrInitOptical", "5>, 2>, 2>"},
    {86, "", "5>, 23>, 23>, 23>, 23>, 2<, 2< file"},
    {87, "", "5>, 2> file"},
    {88, "SvrJukeboxCommand", "9>, 1>, 9>, 2< file"},
    {89, "SvrLinkCab", "34>"},
    {90, "SvrObjectToRecord", "5> listtype, 2> elem, 2< rec"},
    {91, "SvrListAdd", "16>, 2> elem"},
    {92, "", "16>, 16>"},
    {93, "", "16>, 12>, 13<"},
    {94, "", "16>, 5>"},
    {95, "", "16>, 5>"},
    {96, "", "16>, 5>"},
    {97, "SvrListDeleteSelected", "16>, 6<>"},
    {98, "SvrListClear", "16>"},
    {99, "SvrListClose", "16>"},
    {100, "", "none"},
    {101, "SvrListCopy", "16>, 16>"},
    {102, "", "16>, 5>, 16>"},
    {103, "SvrListCount", "16>, 6<"},
    {104, "SvrListDeselectAll", "16>"},
    {105, "SvrListDeselectOne", "16>, 5>"},
    {106, "", "16>, 5>, 2< file, 13< tmpflag"},
    {107, "", "16>, 6<"},
    {108, "", "16>, 6<"},
    {109, "SvrListGetPos", "16>, 5>, 2< elem"},
    {110, "SvrListSortOrder", "16>, 6<"},
    {111, "SvrListType", "16>, 6<"},
    {112, "SvrListNextSelected", "16>, 2< elem, 6<>"},
    {113, "SvrListOpen", "5> listtype, 17<, 5>, 5>, 5>"},
    {114, "SvrListPrevSelected", "16>, 2< elem, 6<>"},
    {115, "", "16>"},
    {116, "SvrListSelectAll", "16>"},
    {117, "SvrListSelectFoldersOfDoc", "16>, 57>"},
    {118, "SvrListSelectDocsOfFolder", "16>, 61>"},
    {119, "SvrListSelectOne", "16>, 5>"},
    {120, "SvrListSelectedCount", "16>, 6<"},
    {121, "SvrListPutFile", "16>, 5>, 2> file"},
    {122, "SvrListSetPos", "16>, 5>, 2> elem"},
    {123, "", "16>"},
    {124, "SvrListFill", "16>, 22>, 2> rec, 5>"},
    {125, "", "2>, 2< dir"},
    {126, "SvrGetFile", "2>, 2>, 7>, 7>, 2< file, 13< tmpflag"},
    {127, "SvrGetFormNames", "7>, 5>, 2>, 2<, 2<"},
    {128, "SvrGetPageFile", "41>, 2< file, 13< tmpflag"},
    {129, "", "41>, 2< file, 13< tmpflag"},
    {130, "SvrGetPageText", "41>, 2< file, 13< tmpflag"},
    {131, "", "36>, 16>"},
    {132, "", "2>, 1>, 2>"},
    {133, "SvrMakeNearline", "34>"},
    {134, "", "2> file, 2> file, 2< file, 9>"},
    {135, "", "16>, 2>, 12>, 2>, 16>, 5>"},
    {136, "", "16>, 2>, 12>, 12>"},
    {137, "", "16>"},
    {138, "SvrLocateVolume", "2>, 2<, 2<, 5>"},
    {139, "SvrLocateVolumeAck", "2>, 2>"},
    {140, "SvrTakeOffline", "34>"},
    {141, "SvrOpenCab", "34> open"},
    {142, "SvrLogin", "2> open, 2>, 2>, 2>, 5>", 3},
    {143, "", "2>, 2< file"},
    {144, "", "2>, 9>, 1>, 5>"},
    {145, "", "2>, 9>, 6<, 6<, 6<"},
    {146, "", "16>"},
    {147, "", "2> file"},
    {148, "", "12>, 12>, 20>, 23>, 23>"},
    {149, "", "12>"},
    {150, "", "34>, 12>, 12>"},
    {151, "", "12>"},
    {152, "", "2> file, 12>"},
    {153, "", "2>, 2>, 2>, 2> file, 2< file, 2< file, 6<"},
    {154, "SvrGetEnv", "2>, 2>, 4<"},
    {155, "SvrRestoreOptical", "2>"},
    {156, "", "2< file, 12>, 12>"},
    {157, "", "16>"},
    {158, "SvrDocumentSearch", "12>, 2>, 2>, 2>, 2>, 2>, 2>, 23>, 23>, 23>, 23>, 16>, 16>, 16>"},
    {159, "SvrSelectDevice", "1>, 2>"},
    {160, "SvrSetUserDefault", "1>, 2>, 2>"},
    {161, "SvrSetOption", "1>, 2>, 2>"},
    {162, "SvrPutSampleFile", "2>, 2>, 2> file"},
    {163, "SvrPutPageFile", "41<>, 2> file"},
    {164, "SvrPutPageText", "41>, 2> file"},
    {165, "", "36>, 16>"},
    {166, "SvrRecordToObject", "22>, 5> listtype, 5>, 2> rec, 2< elem"},
    {167, "SvrRecAdd", "22>, 2<> rec, 2>"},
    {168, "SvrRecTextAdd", "22>, 2> rec, 2>"},
    {169, "SvrRecCount", "22>, 2> rec, 5>, 8<"},
    {170, "SvrRecDelete", "22>, 2> rec"},
    {171, "SvrRecRead", "22>, 2<> rec, 4<"},
    {172, "SvrRecTextRead", "22>, 2> rec, 4<"},
    {173, "SvrRecFirst", "22>, 2<> rec, 5>, 4<"},
    {174, "SvrRecAtPercent", "22>, 2<> rec, 5>, 9>"},
    {175, "SvrRecLast", "22>, 2<> rec, 5>, 4<"},
    {176, "SvrRecNext", "22>, 2<> rec, 5>, 4<"},
    {177, "SvrRecPrev", "22>, 2<> rec, 5>, 4<"},
    {178, "SvrRecUpdate", "22>, 2<> rec, 2> rec, 2>"},
    {179, "SvrRecTextUpdate", "22>, 2> rec, 2>"},
    {180, "", "5>, 5>, 5>, 2>, 2<, 6<, 6<, 25<"},
    {181, "", "2>, 2>, 2< file"},
    {182, "", "2>, 2> file, 2> file, 9>"},
    {183, "SvrUnlinkCab", "34>"},
    {184, "", "16>"},
    {185, "", "12>, 2>, 2>, 16>, 2> file, 2>"},
};

// Numbers start again at 1 and mean other requests than on the main server. The roles steer
// api_send: select on DbServerStat accepts an existing connection, connect on DbServerStop makes
// one that is dropped after the reply, and close on DbTableClose and DbTableDelete has the table's
// registry places cleared on success.
constexpr Row database_rows[] = {
    {1, "DbCheckPerm", "79>, 79>, 2>, 2>, 2>, 6<"},
    {2, "DbRecAdd", "79>, 2> rec"},
    {3, "DbRecBump", "79>, 2<> rec, 2>, 7>, 7>"},
    {4, "DbRecCount", "79>, 2> rec, 5>, 8<"},
    {5, "DbRecCountRange", "79>, 2> rec, 2> rec, 8<"},
    {6, "DbRecDelete", "79>"},
    {7, "DbRecFind", "79>, 2<> rec, 5>"},
    {8, "DbRecGetPos", "79>, 2<> rec, 5>, 9>"},
    {9, "DbRecNext", "79>, 2< rec"},
    {10, "DbRecPrev", "79>, 2< rec"},
    {11, "DbRecUpdate", "79>, 2> rec, 2> rec"},
    {12, "DbServerClose", "2> close"},
    {13, "DbServerStat", "2> select, 2< file"},
    {14, "DbServerStop", "2> connect"},
    {15, "DbSetFirst", "79>, 2<> rec, 5>"},
    {16, "DbSetLast", "79>, 2<> rec, 5>"},
    {17, "DbSetNext", "79>, 2< rec, 5>"},
    {18, "DbSetPrev", "79>, 2< rec, 5>"},
    {19, "DbTableClose", "79> close"},
    {20, "DbTableCreate", "78> select"},
    {21, "DbTableDelete", "79> close"},
    {22, "DbTableOpen", "78<> open"},
    {23, "DbTableRebuild", "78> select, 5>"},
    {24, "DbTokenAdd", "79>, 79>, 2>"},
    {25, "DbTokenCount", "79>, 79>, 2>, 8<"},
    {26, "DbTokenDelete", "79>, 79>, 2>"},
    {27, "DbTokenFirst", "79>, 79>, 2< rec, 2>"},
    {28, "DbTokenGetDelimiters", "79>, 4<"},
    {29, "DbTokenGetExceptions", "79>, 4<"},
    {30, "DbTokenNext", "79>, 79>, 2< rec, 2>"},
    {31, "DbTokenZap", "79>"},
    {32, "DbVariableRecAdd", "79>, 25>"},
    {33, "DbVariableRecRead", "79>, 25<"},
};

// None of these rows has a name, so number_of cannot find them and callers need the numbers. Each
// row but 11 gives its first argument the open role; 11 has the close role.
constexpr Row third_rows[] = {
    {1, "", "2> open, 2>, 4<"},
    {2, "", "2> open, 4<"},
    {3, "", "2> open, 2>, 2< file"},
    {4, "", "2> open, 2>, 2>, 4<"},
    {5, "", "2> open, 2>, 2>"},
    {6, "", "2> open, 2>, 8<"},
    {7, "", "2> open, 2>, 5>, 2< file"},
    {8, "", "2> open, 2>"},
    {9, "", "2> open, 2>, 2> file"},
    {10, "", "2> open, 2>, 2>"},
    {11, "", "2> close"},
    {12, "", "2> open"},
    {13, "", "2> open, 2>, 2>"},
    {14, "", "2> open, 2>, 2>, 4<"},
    {15, "", "2> open, 2>, 2>"},
};
// clang-format on

constexpr auto main_entries = build_table<186>(main_rows);
// The template argument is the highest row number plus one, here 33 + 1. A new request 34 needs it
// raised to 35, or build_table stops the build.
constexpr auto database_entries = build_table<34>(database_rows);
constexpr auto third_entries = build_table<16>(third_rows);

// 27 lies within the range of the table but has no row, so find returns nullptr for it as it does
// for a number out of range.
static_assert(!main_entries[27].listed, "the main server has no request 27");
// Checks the parser against a row whose count is known. The secret position 3 in that row also
// depends on a fourth argument being there.
static_assert(main_entries[142].signature.count() == 5);

// These are constant-initialised and have static storage, so the references, entry pointers and
// names handed out below stay valid for the whole run, and initialisers of other static objects
// can already use them.
constexpr RequestCatalogue main_catalogue {ServerKind::main, main_entries};
constexpr RequestCatalogue database_catalogue {ServerKind::database, database_entries};
constexpr RequestCatalogue third_catalogue {ServerKind::third, third_entries};

} // namespace

const RequestEntry* RequestCatalogue::find(int request) const
{
    // The bound is that of this catalogue: 142 is found on the main server, but on the database
    // server, which ends at 33, it gives nullptr. Entry 0 exists just so that numbers can serve as
    // indexes, and it is refused together with negative numbers.
    if (request <= 0 || request > last())
        return nullptr;
    const RequestEntry& entry = entries[static_cast<std::size_t>(request)];
    return entry.listed ? &entry : nullptr;
}

std::optional<int> RequestCatalogue::number_of(std::string_view name) const
{
    // Many rows have an empty name, so without this test an empty text would match the first of
    // them, request 4 on the main server.
    if (name.empty())
        return std::nullopt;
    // The scan goes up from the lowest number, so the first of several rows with the same name
    // wins. "SvrArchiveToCab" gives 8, although 9 carries that name too.
    const auto found = std::find_if(entries.begin(), entries.end(),
        [name](const RequestEntry& entry) { return entry.listed && entry.name == name; });
    if (found == entries.end())
        return std::nullopt;
    return found->number;
}

const RequestCatalogue& main_server_requests()
{
    return main_catalogue;
}

const RequestCatalogue& database_server_requests()
{
    return database_catalogue;
}

const RequestCatalogue& third_server_requests()
{
    return third_catalogue;
}

const RequestCatalogue& requests_of(ServerKind kind)
{
    switch (kind) {
    case ServerKind::database:
        return database_catalogue;
    case ServerKind::third:
        return third_catalogue;
    case ServerKind::main:
        break;
    }
    // Reached for ServerKind::main and also for a value outside the enumerators, so the function
    // returns a catalogue in every case.
    return main_catalogue;
}

std::string_view database_request_name(int request)
{
    // Each row of the database table has a name, so an empty result means that the number is not a
    // listed request. The view points to a string literal and does not expire.
    const RequestEntry* entry = database_catalogue.find(request);
    return entry ? entry->name : std::string_view();
}

std::optional<CommandSignature> parse_signature(std::string_view notation)
{
    // Applies the rules that the tables are built with, but text that does not follow them gives
    // nullopt here, where a table row would stop the build.
    return read_notation(notation);
}
