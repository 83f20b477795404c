/*
 * Checks how allow and deny masks of the user, the user's groups and other users fold into one
 * mask of granted rights.
 */
#include "dbs/permission_masks.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t all_rights = 0xffffffff;

TEST(PermissionMasks, FoldsTheHoldersAsTheRuleSays)
{
    struct Case {
        const char* what;
        PermissionMasks masks;
        std::uint32_t granted;
    };
    // Masks come in allow and deny pairs: user, groups, others. The user's deny beats a group's
    // allow, yet an allow beats a deny at the same level. Each case with a mask set loses 0x8000.
    const Case cases[] = {
        {"no records", {}, all_rights},
        {"another user allows read", {0, 0, 0, 0, 0x1, 0}, all_rights & ~0x1u & ~0x8000u},
        {"own record allows read, denies update", {0x1, 0x8, 0, 0, 0, 0}, all_rights & ~0x8u & ~0x8000u},
        {"group allows all, user denies add", {0, 0x2, 0xf, 0, 0, 0}, all_rights & ~0x2u & ~0x8000u},
        {"only another user's deny", {0, 0, 0, 0, 0, 0x4}, all_rights & ~0x8000u},
        {"user allow beats user deny", {0x4, 0x4, 0, 0, 0, 0}, all_rights & ~0x8000u},
        {"one group's deny leaves another's allow", {0, 0, 0x2, 0x2, 0, 0}, all_rights & ~0x8000u},
        {"group deny alone takes the bit", {0, 0, 0, 0x4, 0, 0}, all_rights & ~0x4u & ~0x8000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold_permission_masks(c.masks), c.granted) << c.what;
}

} // namespace
