/*
 * Answers lookups of users, setup rows, permissions and memberships from a table store, under one
 * host's scope. A lookup fills in a key record, which the store overwrites with the row it finds.
 * Writes share one add-then-update helper, and lookups that give several rows share one first/next
 * walk. The store is held by reference, so it must outlive the object.
 */
#include "platform/kelsvr/server/store_tables.h"

namespace kelsvr {

namespace {

// Rows are written through the table's own number and looked up through the "_by_" number that
// follows it.
constexpr int setup_rows_table = 10000;
constexpr int setup_by_name = 10001;
constexpr int permissions_table = 10012;
constexpr int permissions_by_object = 10013;
constexpr int users_table = 10015;
constexpr int users_by_id = 10016;
constexpr int memberships_table = 10017;
constexpr int memberships_by_user = 10018;

class StoreTables final : public HostTables {
public:
    StoreTables(tables::TableStore& store, int host)
        : store_(store)
    {
        scope_.host = host;
    }

    std::optional<ssuser_t> find_user(std::string_view user) override
    {
        ssuser_t key;
        key.ssuser_userid = user;
        // A name too long for the field counts as unknown, so no shortened key can match another
        // user.
        if (user.size() > key.ssuser_userid.capacity)
            return std::nullopt;
        tables::StaticRecord record = key;
        if (store_.read(scope_, users_by_id, record, nullptr) != 0)
            return std::nullopt;
        return std::get<ssuser_t>(record);
    }

    bool store_user(const ssuser_t& record) override
    {
        // Blanked in a copy, as the caller's record is const; the add and the update both write
        // the blank.
        ssuser_t kept = record;
        kept.ssuser_text2 = "";
        return add_or_replace(users_table, kept);
    }

    std::vector<abva_t> setup_rows(std::string_view name) override
    {
        abva_t key;
        key.abva_class = name;
        // The prefix only narrows the walk; the filter then keeps the rows whose whole name is
        // equal.
        return walk<abva_t>(setup_by_name, key, 11,
            [&](const abva_t& row) { return row.abva_class.view() == name; });
    }

    bool store_setup_row(const abva_t& row) override
    {
        return add_or_replace(setup_rows_table, row);
    }

    std::vector<ssperm_t> permissions(
        std::string_view object_class, std::string_view object) override
    {
        ssperm_t key;
        // substr accepts shorter or empty text, while an object longer than 20 characters is
        // looked up by its first 20.
        key.ssperm_class = object_class.substr(0, 1);
        key.ssperm_object = object.substr(0, 20);
        return walk<ssperm_t>(
            permissions_by_object, key, 23, [&](const ssperm_t&) { return true; });
    }

    bool store_permission(const ssperm_t& record) override
    {
        return add_or_replace(permissions_table, record);
    }

    bool is_member(std::string_view user, std::string_view group) override
    {
        ssusrg_t key;
        key.ssusrg_userid = user;
        key.ssusrg_group = group;
        tables::StaticRecord record = key;
        return store_.read(scope_, memberships_by_user, record, nullptr) == 0;
    }

    bool store_membership(const ssusrg_t& record) override
    {
        return add_or_replace(memberships_table, record);
    }

private:
    template <class R> bool add_or_replace(int table, const R& record)
    {
        // Each call gets its own copy, so nothing the add does to its record reaches the update.
        // Any failed add leads to the update, whose result is then the answer.
        tables::StaticRecord added = record;
        if (store_.add(scope_, table, added, nullptr) == 0)
            return true;
        tables::StaticRecord replaced = record;
        return store_.update(scope_, table, replaced, nullptr, nullptr) == 0;
    }

    template <class R, class Keep>
    std::vector<R> walk(int table, const R& key, int prefix, Keep keep)
    {
        std::vector<R> rows;
        tables::StaticRecord record = key;
        // The record is both key and result: each row read is handed back to next as it stands, so
        // the loop must not change it. Any nonzero code ends the walk with the rows gathered so
        // far.
        for (int rc = store_.first(scope_, table, record, prefix, nullptr); rc == 0;
             rc = store_.next(scope_, table, record, prefix, nullptr))
            if (keep(std::get<R>(record)))
                rows.push_back(std::get<R>(record));
        return rows;
    }

    tables::TableStore& store_;
    tables::Scope scope_; // connection 0: the server's own walks
};

} // namespace

std::unique_ptr<HostTables> make_store_tables(tables::TableStore& store, int host)
{
    return std::make_unique<StoreTables>(store, host);
}

} // namespace kelsvr
