#include "dbs/permission_masks.h"

std::uint32_t fold_permission_masks(const PermissionMasks& m)
{
    const std::uint32_t mentioned
        = m.user_allow | m.user_deny | m.group_allow | m.group_deny | m.other_allow;
    std::uint32_t mask = m.user_allow | (m.group_allow & ~m.user_deny) | ~mentioned;
    const bool none = (mentioned | m.other_deny) == 0;
    if (none)
        mask |= permission_no_records;
    else
        mask &= ~permission_no_records;
    return mask;
}
