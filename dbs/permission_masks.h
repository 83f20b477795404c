// Folding the permission records that apply to one user and one object into the mask of
// what the user may do (0x1 read, 0x2 add, 0x4 delete, 0x8 update). Records come in three
// kinds of holder: the user, a group the user belongs to, and anyone else.
//
//   PermissionMasks masks;
//   masks.user_allow |= 0x1;
//   std::uint32_t granted = fold_permission_masks(masks);
#pragma once

#include <cstdint>

inline constexpr std::uint32_t permission_no_records = 0x8000;

struct PermissionMasks {
    std::uint32_t user_allow = 0;
    std::uint32_t user_deny = 0;
    std::uint32_t group_allow = 0;
    std::uint32_t group_deny = 0;
    std::uint32_t other_allow = 0;
    std::uint32_t other_deny = 0;
};

// A bit is granted by the user's own allow; by a group's allow unless the user's own
// records deny it; and by default when nothing that applies to the user mentions it and no
// other holder is allowed it. Other holders' denies do not reach the user, and bits that
// no record mentions stay granted. 0x8000 is set exactly when all six masks are empty.
std::uint32_t fold_permission_masks(const PermissionMasks& masks);
