/*
 * Serves one host's users, setup rows, permissions and memberships out of the caller's table
 * store. make_store_tables opens the host's folder and returns an object that keeps the handle and
 * closes the host when destroyed, so the store must outlive it. Lookups fill a record with the
 * wanted key, then read one row or walk the rows that share a key prefix; writes go through
 * add_or_replace.
 */
#include "outside/kelsvr/server/host_tables.h"

#include <limits>

namespace kelsvr {

namespace {

// The walks the server makes for itself, apart from every client connection's.
constexpr tables::ConnectionId own_walks = std::numeric_limits<tables::ConnectionId>::max();

// In each pair the first number is what the writes use, the second the key that lookups and walks
// go by.
constexpr int setup_rows_data = 10000, setup_rows_by_name = 10001;
constexpr int permissions_data = 10012, permissions_by_object = 10013;
constexpr int users_data = 10015, users_by_id = 10016;
constexpr int memberships_data = 10017, memberships_by_user = 10018;

// Key prefixes: a setup row's name, a permission's object class and name.
constexpr int setup_name_length = 11;
constexpr int permission_object_length = 2 + 21;

class StoreTables final : public HostTables {
public:
    StoreTables(tables::TableStore& store, int host)
        : store_(store)
    {
        scope_.host = host;
        scope_.connection = own_walks;
    }
    ~StoreTables() override { store_.close_host(scope_.host); }

    std::optional<ssuser_t> find_user(std::string_view user) override
    {
        ssuser_t key;
        key.ssuser_userid = user;
        // A name the field cannot hold unchanged counts as not found, so an altered key cannot
        // match another user.
        if (key.ssuser_userid.view() != user)
            return std::nullopt;
        tables::StaticRecord record = key;
        if (store_.read(scope_, users_by_id, record, nullptr) != 0)
            return std::nullopt;
        return std::get<ssuser_t>(record);
    }

    bool store_user(const ssuser_t& user) override
    {
        // The password field is never kept: the credentials file holds its hash.
        ssuser_t kept = user;
        kept.ssuser_text2 = "";
        return add_or_replace(users_data, kept);
    }

    std::vector<abva_t> setup_rows(std::string_view name) override
    {
        abva_t key;
        key.abva_class = name;
        return walk<abva_t>(setup_rows_by_name, key, setup_name_length);
    }

    bool store_setup_row(const abva_t& row) override
    {
        return add_or_replace(setup_rows_data, row);
    }

    std::vector<ssperm_t> permissions(
        std::string_view object_class, std::string_view object) override
    {
        ssperm_t key;
        // Only the first character of the class enters the key: "folder" would look up as "f", and
        // an empty class stays empty.
        key.ssperm_class = object_class.substr(0, 1);
        key.ssperm_object = object;
        return walk<ssperm_t>(permissions_by_object, key, permission_object_length);
    }

    bool store_permission(const ssperm_t& record) override
    {
        return add_or_replace(permissions_data, record);
    }

    bool is_member(std::string_view user, std::string_view group) override
    {
        ssusrg_t key;
        key.ssusrg_userid = user;
        key.ssusrg_group = group;
        tables::StaticRecord record = key;
        // Any code but 0 means not a member, a failed read included.
        return store_.read(scope_, memberships_by_user, record, nullptr) == 0;
    }

    bool store_membership(const ssusrg_t& record) override
    {
        return add_or_replace(memberships_data, record);
    }

private:
    template <class Record> bool add_or_replace(int table, const Record& value)
    {
        tables::StaticRecord record = value;
        const int added = store_.add(scope_, table, record, nullptr);
        // Only error_add leads on to the update; any other code is the final result.
        if (added != tables::error_add)
            return added == 0;
        // Starts the update from the caller's values, whatever add left in record.
        record = value;
        return store_.update(scope_, table, record, nullptr, nullptr) == 0;
    }

    // Collects the rows whose first prefix key bytes match: 11 for a setup name, 2 + 21 = 23 for a
    // permission. Any non-zero code ends the walk and the rows found so far are returned.
    template <class Record> std::vector<Record> walk(int table, const Record& key, int prefix)
    {
        std::vector<Record> found;
        tables::StaticRecord record = key;
        for (int rc = store_.first(scope_, table, record, prefix, nullptr); rc == 0;
             rc = store_.next(scope_, table, record, prefix, nullptr))
            found.push_back(std::get<Record>(record));
        store_.forget_walks(own_walks);
        return found;
    }

    tables::TableStore& store_;
    tables::Scope scope_;
};

} // namespace

std::unique_ptr<HostTables> make_store_tables(
    tables::TableStore& store, const std::string& folder, int& handle)
{
    // Stays defined for the caller even if open_host fails without setting it.
    handle = -1;
    if (store.open_host(folder, handle) != 0)
        return nullptr;
    return std::make_unique<StoreTables>(store, handle);
}

} // namespace kelsvr
