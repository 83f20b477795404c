/*
 * Keeps a host's users, setup rows, permissions and group memberships in containers that last as
 * long as the object, with nothing written to disk. Users and setup rows are replaced when stored
 * again under the same key, while permissions and memberships are only appended.
 */
#include "outside/kelsvr/server/host_tables.h"

#include <map>
#include <tuple>

namespace kelsvr {

namespace {

class MemoryTables final : public HostTables {
public:
    std::optional<ssuser_t> find_user(std::string_view user) override
    {
        auto found = users_.find(user);
        if (found == users_.end())
            return std::nullopt;
        return found->second;
    }

    bool store_user(const ssuser_t& record) override
    {
        // The password field is never kept: the credentials file holds its hash.
        ssuser_t kept = record;
        kept.ssuser_text2 = "";
        users_.insert_or_assign(std::string(kept.ssuser_userid.view()), kept);
        return true;
    }

    std::vector<abva_t> setup_rows(std::string_view name) override
    {
        std::vector<abva_t> rows;
        // The map is ordered by class and then key, so the rows of one class come out sorted by
        // key.
        for (const auto& [key, row] : setup_)
            if (std::get<0>(key) == name)
                rows.push_back(row);
        return rows;
    }

    bool store_setup_row(const abva_t& row) override
    {
        setup_.insert_or_assign(
            std::make_tuple(std::string(row.abva_class.view()), std::string(row.abva_key.view())),
            row);
        return true;
    }

    std::vector<ssperm_t> permissions(
        std::string_view object_class, std::string_view object) override
    {
        std::vector<ssperm_t> records;
        // The arguments are cut to 1 and 20 characters before comparing, so an object name of 25
        // characters finds the records stored under its first 20.
        for (const ssperm_t& record : permissions_)
            if (record.ssperm_class.view() == object_class.substr(0, 1)
                && record.ssperm_object.view() == object.substr(0, 20))
                records.push_back(record);
        return records;
    }

    bool store_permission(const ssperm_t& record) override
    {
        // Storing the same permission twice keeps both records, and permissions() returns both.
        permissions_.push_back(record);
        return true;
    }

    bool is_member(std::string_view user, std::string_view group) override
    {
        // A membership stored twice does no harm here, since the first match answers.
        for (const ssusrg_t& record : memberships_)
            if (record.ssusrg_userid.view() == user && record.ssusrg_group.view() == group)
                return true;
        return false;
    }

    bool store_membership(const ssusrg_t& record) override
    {
        memberships_.push_back(record);
        return true;
    }

private:
    // The transparent std::less<> lets find_user search by string_view without building a string.
    std::map<std::string, ssuser_t, std::less<>> users_;
    std::map<std::tuple<std::string, std::string>, abva_t> setup_;
    std::vector<ssperm_t> permissions_;
    std::vector<ssusrg_t> memberships_;
};

} // namespace

std::unique_ptr<HostTables> make_memory_tables()
{
    return std::make_unique<MemoryTables>();
}

} // namespace kelsvr
