/*
 * Implements HostTables with maps and vectors in memory. Users alone can also live in a file, one
 * line of hex digits for each packed record: the constructor reads it, and store_user() rewrites
 * it whole. Setup rows, permissions and memberships are gone when the object ends. The class takes
 * no lock, so its callers must keep calls from overlapping.
 */
#include "api/core/packet_buffer.h"
#include "platform/kelsvr/server/host_tables.h"
#include "platform/sys/atomic_file.h"

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace kelsvr {

namespace {

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Reverses to_hex: "0af3" gives the bytes 10 and 243. An odd length, an upper-case digit or any
// other character rejects the whole text instead of giving part of it.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string packed_user(const ssuser_t& record)
{
    PacketBuffer buffer;
    kel_pack_ssuser_t(buffer, record);
    return to_hex(buffer.packed());
}

// Feeds the decoded bytes to the unpacker one at a time. The record counts only if it used exactly
// all of them: running out sets short_record, and bytes left over mean that the line is not one
// whole record.
std::optional<ssuser_t> unpacked_user(std::string_view line)
{
    std::optional<std::vector<std::uint8_t>> bytes = from_hex(line);
    if (!bytes)
        return std::nullopt;
    PacketBuffer buffer;
    std::size_t next = 0;
    bool short_record = false;
    buffer.set_byte_source([&]() -> int {
        if (next >= bytes->size()) {
            short_record = true;
            return -1;
        }
        return (*bytes)[next++];
    });
    ssuser_t record = kel_unpack_ssuser_t(buffer);
    if (short_record || next != bytes->size())
        return std::nullopt;
    return record;
}

class MemoryTables final : public HostTables {
public:
    explicit MemoryTables(std::string users_file)
        : users_file_(std::move(users_file))
    {
        // A file that cannot be opened gives no lines and so an empty table. Lines that do not
        // unpack are skipped, and of two records with the same user id the later one wins.
        std::ifstream in(users_file_);
        std::string line;
        while (std::getline(in, line)) {
            if (std::optional<ssuser_t> record = unpacked_user(line))
                users_.insert_or_assign(std::string(record->ssuser_userid.view()), *record);
        }
    }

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
        // The change is made on a copy, which replaces users_ only after the file is written. If
        // the write fails, the users in memory stay as they were.
        auto updated = users_;
        updated.insert_or_assign(std::string(kept.ssuser_userid.view()), kept);
        if (!users_file_.empty()) {
            std::string text;
            for (const auto& [id, user] : updated)
                text += packed_user(user) + "\n";
            if (!sys::write_file_atomically(users_file_, text, sys::ExistingFile::replace))
                return false;
        }
        users_ = std::move(updated);
        return true;
    }

    std::vector<abva_t> setup_rows(std::string_view name) override
    {
        std::vector<abva_t> rows;
        for (const auto& [key, row] : setup_)
            if (std::get<0>(key) == name)
                rows.push_back(row);
        return rows;
    }

    // Class and key together identify a row, so storing the same pair again replaces it.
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
        // Only the first character of the class and the first 20 of the object count, so "table"
        // finds records of class "t". Records come in the order they were stored, duplicates
        // included.
        for (const ssperm_t& record : permissions_)
            if (record.ssperm_class.view() == object_class.substr(0, 1)
                && record.ssperm_object.view() == object.substr(0, 20))
                records.push_back(record);
        return records;
    }

    bool store_permission(const ssperm_t& record) override
    {
        permissions_.push_back(record);
        return true;
    }

    bool is_member(std::string_view user, std::string_view group) override
    {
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
    std::string users_file_;
    // std::less<> lets find() take a string_view without building a std::string.
    std::map<std::string, ssuser_t, std::less<>> users_;
    std::map<std::tuple<std::string, std::string>, abva_t> setup_;
    std::vector<ssperm_t> permissions_;
    std::vector<ssusrg_t> memberships_;
};

} // namespace

std::unique_ptr<HostTables> make_memory_tables(std::string users_file)
{
    return std::make_unique<MemoryTables>(std::move(users_file));
}

} // namespace kelsvr
