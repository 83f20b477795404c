// The database interface's client connections: one DbsUser per connection, held by the host
// between requests, each with its own table numbers mapped onto the shared open tables. A
// table opened by several connections (the same files, however their paths are spelled) is
// one shared table with one view per connection; each view keeps its connection's current
// record, which the frame restores into the shared table before a request and saves after.
#pragma once

#include "api/core/wire/user_tables.h"
#include "dbs/dbs_interface.h"

#include <cstdint>
#include <vector>

// The word-token query state of the connection made current by _DbsUserSwitch; before any
// switch, one of the module's own.
DbsTokenQuery& current_token_query();

// The open connections in slot order, for the status report; and what a view at one of a
// connection's numbers shows there (its flags and shared table; null for an empty entry).
std::vector<const DbsUser*> open_connections();
std::uint32_t view_flags(const DbsTableView* view);
const DT_TABLE* view_table(const DbsTableView* view);

// Open connections now, and requests since load.
int open_connection_count();
unsigned request_count();

void connections_reset();
