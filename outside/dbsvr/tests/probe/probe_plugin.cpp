// A stand-in database interface for the server's tests: every frame call is appended as one
// line to the file named by DBSVR_PROBE_LOG, so that a test can read the order in which the
// server called it. Tables get connection number 5 (plus 10 for each further open), shared
// number = connection number + 100. DbsRecDelete asks the client through the trap and answers
// with the client's answer; DbsRecAdd reports an auto-sequence value; a few other bodies
// give fixed answers.
#include "dbs/dbs_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ProbeState {
    DbsTrapCallback trap = nullptr;
    std::vector<std::unique_ptr<DbsUser>> users;
    int next_number = 5;
};

ProbeState& probe()
{
    static ProbeState state;
    return state;
}

void note(const std::string& line)
{
    const char* path = std::getenv("DBSVR_PROBE_LOG");
    if (!path)
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string address_of(const DbsUser* user)
{
    const std::uint8_t* a = user->client_address.ipv4;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "."
        + std::to_string(a[3]);
}

} // namespace

extern "C" {

ErrorWord _DbsServerInit()
{
    note("init");
    return 0;
}

ErrorWord DbsInitTrap(DbsTrapCallback callback)
{
    probe().trap = callback;
    note("trap");
    return 0;
}

ErrorWord DbsServerStop()
{
    note("stop");
    return 0;
}

ErrorWord DbsServerClose()
{
    note("server close");
    return 0;
}

ErrorWord _DbsUserOpen(DbsUser** user)
{
    auto made = std::make_unique<DbsUser>();
    made->slot = static_cast<int>(probe().users.size());
    made->instance = -1;
    *user = made.get();
    note("user open " + std::to_string(made->slot));
    probe().users.push_back(std::move(made));
    return 0;
}

ErrorWord _DbsUserClose(DbsUser* user)
{
    note("user close " + std::to_string(user->slot));
    return 0;
}

ErrorWord _DbsUserSwitch(DbsUser* user)
{
    note("switch " + std::to_string(user->slot) + " instance " + std::to_string(user->instance)
        + " from " + address_of(user));
    return 0;
}

ErrorWord _DbsUserTableOpen(DbsUser* user, DT_TABLE** table)
{
    (*table)->datno = probe().next_number;
    probe().next_number += 10;
    note("table open " + std::to_string(user->slot) + " " + (*table)->name.str() + " as "
        + std::to_string((*table)->datno));
    return 0;
}

ErrorWord _DbsUserTableClose(DbsUser* user, std::int16_t number)
{
    note("table close " + std::to_string(user->slot) + " " + std::to_string(number));
    return 0;
}

ErrorWord _DbsUserTableDelete(DbsUser* user, std::int16_t number)
{
    note("table delete " + std::to_string(user->slot) + " " + std::to_string(number));
    return 0;
}

ErrorWord _DbsUserGetDatno(DbsUser*, std::int16_t* number)
{
    note("datno " + std::to_string(*number));
    *number = static_cast<std::int16_t>(*number + 100);
    return 0;
}

ErrorWord _DbsUserRestore(DbsUser*, std::int16_t number)
{
    note("restore " + std::to_string(number));
    return 0;
}

ErrorWord _DbsUserSave(DbsUser*, std::int16_t number)
{
    note("save " + std::to_string(number));
    return 0;
}

ErrorWord DbsTableCreate(DT_TABLE* table)
{
    note("create " + table->name.str());
    return 0;
}

ErrorWord DbsTableRebuild(DT_TABLE* table, int flag)
{
    note("rebuild " + table->name.str() + " " + std::to_string(flag));
    return 0;
}

ErrorWord DbsRecDelete(int table)
{
    note("body " + std::to_string(table));
    const ErrorWord answer = probe().trap ? probe().trap(258u << 16, "probe asks") : 0;
    note("answer " + std::to_string(answer >> 16));
    return answer;
}

ErrorWord DbsRecAdd(int table, void* record)
{
    note("add " + std::to_string(table) + " " + static_cast<const char*>(record));
    // An auto-sequence value for column 1, as the real interface reports one.
    if (probe().trap)
        probe().trap(295u << 16, "1|42");
    return 0;
}

ErrorWord DbsRecNext(int table, void* record)
{
    note("next " + std::to_string(table));
    std::memcpy(record, "next", 5);
    return 0;
}

ErrorWord DbsRecCount(int table, void*, int prefix, std::int32_t* count)
{
    note("count " + std::to_string(table) + " " + std::to_string(prefix));
    *count = 7;
    return 0;
}

ErrorWord DbsTokenAdd(int tokens, int table, const char* text)
{
    note("token add " + std::to_string(tokens) + " " + std::to_string(table) + " " + text);
    return 0;
}

ErrorWord DbsTokenGetDelimiters(int table, char** text)
{
    note("delimiters " + std::to_string(table));
    *text = static_cast<char*>(std::malloc(4));
    std::memcpy(*text, " ,.", 4);
    return 0;
}

} // extern "C"
