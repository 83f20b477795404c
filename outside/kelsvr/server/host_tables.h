// What the main server reads and writes of a host's static tables while it logs users in,
// folds their rights and lists their devices: user records (tables 10015/10016), setup
// rows (10000/10001), permission records (10012-10014) and group memberships
// (10017-10019). The requests that work on the tables themselves go to the table store;
// this interface is the small part the session code needs, so that it does not depend on
// how the tables are kept.
#pragma once

#include "api/core/wire/static_records.h"
#include "outside/kelsvr/tables/table_store.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelsvr {

class HostTables {
public:
    virtual ~HostTables() = default;

    // The user record whose id is user (compared exactly); nullopt when none.
    virtual std::optional<ssuser_t> find_user(std::string_view user) = 0;
    // Adds the record or replaces the one with the same id. False when it cannot be kept.
    virtual bool store_user(const ssuser_t& record) = 0;

    // The setup rows of a name ("RESOURCE_S", "KELCAB" ...) in key order.
    virtual std::vector<abva_t> setup_rows(std::string_view name) = 0;
    // Adds the row or replaces the one with the same name and key.
    virtual bool store_setup_row(const abva_t& row) = 0;

    // The permission records of an object (class letter and name), in key order.
    virtual std::vector<ssperm_t> permissions(
        std::string_view object_class, std::string_view object)
        = 0;
    virtual bool store_permission(const ssperm_t& record) = 0;

    // True when the user belongs to the group.
    virtual bool is_member(std::string_view user, std::string_view group) = 0;
    virtual bool store_membership(const ssusrg_t& record) = 0;
};

// Tables kept in memory only (for tests and tools that need no store).
std::unique_ptr<HostTables> make_memory_tables();

// The host's tables in the table store, opened from the folder (the store's handle of them
// in handle); null when they cannot be opened. They are closed when the result goes.
std::unique_ptr<HostTables> make_store_tables(
    tables::TableStore& store, const std::string& folder, int& handle);

} // namespace kelsvr
