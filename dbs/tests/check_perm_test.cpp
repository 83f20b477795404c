/*
 * Tests how DbsCheckPerm folds permission records into one mask. The fixture makes a permissions
 * table and a membership table, permit and join add records to them, and mask_of runs the check.
 * The expected masks start from all bits set and name the bits that the records take away.
 */
#include "dbs/request_bodies.h"
#include "request_tables.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t all = 0xffffffff;

struct Permission {
    const char* holder_kind;
    const char* holder;
    std::int32_t allow;
    std::int32_t deny;
};

// Permission records of the cabinet "C" "ledger" and group memberships, in the layouts the
// check reads.
class CheckPerm : public RequestTables {
protected:
    void SetUp() override
    {
        RequestTables::SetUp();
        permissions = make_table("PERMS",
            {{"id", COLUMN_LONG, 4}, {"kind", COLUMN_CHARS, 2}, {"object", COLUMN_CHARS, 21},
                {"holder_kind", COLUMN_CHARS, 2}, {"holder", COLUMN_CHARS, 11},
                {"allow", COLUMN_LONG, 4}, {"deny", COLUMN_LONG, 4}},
            {{{1, 2}, true}});
        groups = make_table("GROUPS",
            {{"id", COLUMN_LONG, 4}, {"user", COLUMN_CHARS, 9}, {"group", COLUMN_CHARS, 11}},
            {{{1, 2}}});
        // The sizes pin the offsets written below: 4+2+21+2+11+4+4 is 48 and 4+9+11 is 24. A
        // changed column moves the offsets in permit or join as well.
        ASSERT_EQ(KelTABLE_SIZE(permissions), 48);
        ASSERT_EQ(KelTABLE_SIZE(groups), 24);
    }

    void permit(const Permission& p, const char* object = "ledger")
    {
        Record r(permissions);
        r.set_text(4, "C", 2);
        r.set_text(6, object, 21);
        r.set_text(27, p.holder_kind, 2);
        r.set_text(29, p.holder, 11);
        r.set_long(40, p.allow);
        r.set_long(44, p.deny);
        ASSERT_EQ(DbsRecAdd(permissions, r.data()), 0u);
    }

    void join(const char* user, const char* group)
    {
        Record r(groups);
        r.set_text(4, user, 9);
        r.set_text(13, group, 11);
        ASSERT_EQ(DbsRecAdd(groups, r.data()), 0u);
    }

    std::uint32_t mask_of(const char* user)
    {
        std::int32_t mask = 0;
        // The + 1 passes the number of each table's first index, not of its data file. EXPECT is
        // used because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(DbsCheckPerm(permissions + 1, groups + 1, user, "C", "ledger", &mask), 0u);
        return static_cast<std::uint32_t>(mask);
    }

    int permissions = -1;
    int groups = -1;
};

TEST_F(CheckPerm, RecordsFoldByHolder)
{
    struct Case {
        const char* what;
        std::vector<Permission> records;
        std::uint32_t granted;
    };
    // Any record on the object clears 0x8000. Bits allowed to others are cleared as well, bits
    // allowed to the user or her group stay, and her own denials are cleared. So zoe's allow of
    // 0x1 costs amy 0x8001, while zoe's deny of 0x4 costs her only 0x8000.
    const std::vector<Case> cases = {
        {"no records", {}, all},
        {"another user allows read", {{"U", "zoe", 0x1, 0}}, all & ~0x8001u},
        {"own record allows read, denies update", {{"U", "amy", 0x1, 0x8}}, all & ~0x8008u},
        {"group allows all, own record denies add", {{"G", "clerks", 0xf, 0}, {"U", "amy", 0, 0x2}},
            all & ~0x8002u},
        {"only another user's deny", {{"U", "zoe", 0, 0x4}}, all & ~0x8000u},
        {"group the user is not in", {{"G", "bosses", 0x1, 0}}, all & ~0x8001u},
        {"other holder kinds count as others", {{"X", "amy", 0x2, 0}}, all & ~0x8002u},
    };
    join("amy", "clerks");
    for (const Case& c : cases) {
        // The tables are made anew for each case, so the membership has to be joined again.
        SetUp();
        join("amy", "clerks");
        for (const Permission& p : c.records)
            permit(p);
        permit({"U", "amy", 0, 0xf}, "other"); // another object's record is not read
        EXPECT_EQ(mask_of("amy"), c.granted) << c.what;
    }
}

TEST_F(CheckPerm, LongUserNamesAreCutForTheMembershipLookup)
{
    // The first eight characters of "longnameXY" match this member, so the group's record applies:
    // 0x1 stays, and 0x2 goes along with 0x8000.
    join("longname", "clerks");
    permit({"G", "clerks", 0x1, 0x2});
    EXPECT_EQ(mask_of("longnameXY"), all & ~0x8002u);
}

TEST_F(CheckPerm, NullArgumentsAndMissingTables)
{
    std::int32_t mask = 0;
    // The upper 16 bits of the error word are compared with error number 1.
    EXPECT_EQ(DbsCheckPerm(permissions + 1, groups + 1, nullptr, "C", "x", &mask) >> 16, 1u);
    EXPECT_EQ(DbsCheckPerm(permissions + 1, groups + 1, "amy", "C", "x", nullptr) >> 16, 1u);
    // The fixture makes no tables under these numbers; the check then succeeds and grants every
    // bit.
    ASSERT_EQ(DbsCheckPerm(2000, 2001, "amy", "C", "x", &mask), 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(mask), all);
}

} // namespace
