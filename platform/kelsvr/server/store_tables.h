// The host tables that sessions read (users, setup rows, permissions, group memberships)
// kept in the static-table store, so that what a client writes with the record requests is
// what logins and rights see. The password field of a user record is never kept.
//
//   auto host_tables = make_store_tables(records.store, records.host_handle(host));
#pragma once

#include "platform/kelsvr/server/host_tables.h"
#include "platform/kelsvr/tables/table_store.h"

#include <memory>

namespace kelsvr {

std::unique_ptr<HostTables> make_store_tables(tables::TableStore& store, int host);

} // namespace kelsvr
