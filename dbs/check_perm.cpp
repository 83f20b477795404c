// The permission check: what one user may do with one object, from the object's permission
// records and the user's group memberships.
#include "api/core/wire/user_tables.h"
#include "dbs/permission_masks.h"
#include "dbs/request_bodies.h"
#include "dbs/spi_error.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The permission record: object kind at 4 (2 bytes), object name at 6 (21), holder kind at
// 27 (2), holder name at 29 (11), allow mask at 40 and deny mask at 44 (32-bit each).
constexpr std::size_t permission_record_size = 48;
constexpr int object_key_length = 23;
// The membership record: user name at 4 (9 bytes), group name at 13 (11).
constexpr std::size_t membership_record_size = 24;

std::vector<char> zeroed_record(int table, std::size_t layout_size)
{
    return std::vector<char>(
        std::max(layout_size, static_cast<std::size_t>(std::max(KelTABLE_SIZE(table), 0))), '\0');
}

void put_text(
    std::vector<char>& record, std::size_t offset, std::string_view text, std::size_t limit)
{
    std::memcpy(record.data() + offset, text.data(), std::min(text.size(), limit));
}

std::string_view text_at(const std::vector<char>& record, std::size_t offset, std::size_t room)
{
    const char* start = record.data() + offset;
    return {start, ::strnlen(start, room)};
}

std::uint32_t mask_at(const std::vector<char>& record, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(record[offset + i]);
    return value;
}

bool user_in_group(int groups, std::string_view user, std::string_view group)
{
    std::vector<char> membership = zeroed_record(groups, membership_record_size);
    put_text(membership, 4, user, 8);
    put_text(membership, 13, group, 10);
    return DbsRecFind(groups, membership.data(), 0) == 0;
}

} // namespace

extern "C" ErrorWord DbsCheckPerm(int permissions, int groups, const char* user, const char* kind,
    const char* object, std::int32_t* mask)
{
    if (!user || !kind || !object || !mask)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const std::string_view user_name(user);
    std::vector<char> record = zeroed_record(permissions, permission_record_size);
    record[4] = kind[0];
    put_text(record, 6, object, 20);

    PermissionMasks masks;
    for (ErrorWord rc = DbsSetFirst(permissions, record.data(), object_key_length); rc == 0;
         rc = DbsSetNext(permissions, record.data(), object_key_length)) {
        const std::uint32_t allow = mask_at(record, 40);
        const std::uint32_t deny = mask_at(record, 44);
        const char holder_kind = record[27];
        const std::string_view holder = text_at(record, 29, 11);
        if (holder_kind == 'U' && holder == user_name) {
            masks.user_allow |= allow;
            masks.user_deny |= deny;
        } else if (holder_kind == 'G' && user_in_group(groups, user_name, holder)) {
            masks.group_allow |= allow;
            masks.group_deny |= deny;
        } else {
            masks.other_allow |= allow;
            masks.other_deny |= deny;
        }
    }
    *mask = static_cast<std::int32_t>(fold_permission_masks(masks));
    return 0;
}
