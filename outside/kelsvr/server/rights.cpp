/*
 * Folds the permission records of an object into one mask of rights and checks asked bits against
 * it. fold_rights sorts the allow and deny bits into the user's own, those of the user's groups
 * and those of all other holders, then combines them. check_rights calls it and turns the result
 * into an error word, with the error number in the upper 16 bits.
 */
#include "outside/kelsvr/server/rights.h"

namespace kelsvr {

bool granted_only_by_record(std::string_view object_class, std::string_view object)
{
    return object_class == "P" && object == "scansecure";
}

std::uint32_t fold_rights(HostTables& tables, std::string_view user, std::string_view object_class,
    std::string_view object)
{
    std::uint32_t allow_user = 0, deny_user = 0, allow_group = 0, deny_group = 0, allow_other = 0,
                  deny_other = 0;
    for (const ssperm_t& record : tables.permissions(object_class, object)) {
        const auto allow = static_cast<std::uint32_t>(record.ssperm_allow);
        const auto deny = static_cast<std::uint32_t>(record.ssperm_deny);
        const std::string_view kind = record.ssperm_kind.view();
        const std::string_view holder = record.ssperm_holder.view();
        if (kind == "U" && holder == user) {
            allow_user |= allow;
            deny_user |= deny;
        } else if (kind == "G" && tables.is_member(user.substr(0, 8), holder)) {
            allow_group |= allow;
            deny_group |= deny;
        } else {
            allow_other |= allow;
            deny_other |= deny;
        }
    }
    // With a group allow of 3 and a user deny of 1, the groups give 2. Bit 1 counts as mentioned
    // and stays refused, while the next step opens the bits no record names.
    std::uint32_t mask = allow_user | (allow_group & ~deny_user);
    if (!granted_only_by_record(object_class, object))
        mask |= ~(allow_user | deny_user | allow_group | deny_group | allow_other);
    const bool nothing
        = (allow_user | deny_user | allow_group | deny_group | allow_other | deny_other) == 0;
    // The complement above may have set 0x8000 as well, so it is cleared when any record has a
    // mask.
    if (nothing)
        mask |= no_record_applies;
    else
        mask &= ~no_record_applies;
    return mask;
}

ErrorWord check_rights(HostTables& tables, std::string_view user, std::string_view object_class,
    std::string_view object, std::uint32_t asked)
{
    const std::uint32_t mask = fold_rights(tables, user, object_class, object);
    if ((asked & no_record_applies) != 0 && (mask & no_record_applies) != 0)
        return static_cast<ErrorWord>(ERR_NO_RECORD) << 16;
    // 0x8000 asks whether any record covers the object, which is not a right to hold.
    asked &= ~no_record_applies;
    if ((mask & asked) != asked)
        return static_cast<ErrorWord>(ERR_RIGHT_REFUSED) << 16;
    return 0;
}

} // namespace kelsvr
