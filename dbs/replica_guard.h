// The replica write guard. A database server may run as the replica of another, named by
// the "SLAVE" record of the setup table "ABVA" whose key is this machine's name; once a
// record request has read or written that record, the library knows it runs on the replica
// and refuses writes (error 499 with the replica text) except to tables that may be written
// there, until that record is deleted.
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/user_tables.h"

#include <string>

// The open guard: 499 for a descriptor with flag 0x40 while on a replica; else 0.
ErrorWord open_guard(const DT_TABLE& table, SourcePlace where = SourcePlace::current());

// The check after a record request on the table number: switches replica mode on (after an
// add, find or update) or off (before a delete) when the table's current record is this
// machine's "SLAVE" record of "ABVA".
void replica_check(int number, bool on);

bool replica_mode();
const std::string& replica_text();
// This machine's name as the "SLAVE" record's key holds it (at most 69 characters).
const std::string& local_host_name();

void replica_guard_reset();
