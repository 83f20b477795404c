/*
 * Writes users, setup rows, permissions and memberships through host tables backed by a TableStore
 * in a temporary directory, then reads them back by key. All steps share that one store, with each
 * kind of row kept apart from the others. The user "ann" is stored twice to show that a second
 * write replaces the first.
 */
#include "outside/kelsvr/server/host_tables.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(StoreTables, UsersRowsPermissionsAndMembershipsLiveInTheStore)
{
    // Locals are destroyed in reverse order, so dir outlives the store, and both outlive
    // host_tables.
    TempDir dir;
    tables::TableStore store;
    int host = -1;
    auto host_tables = kelsvr::make_store_tables(store, dir.str("tables"), host);
    ASSERT_TRUE(host_tables);

    ssuser_t user;
    user.ssuser_userid = "ann";
    user.ssuser_text1 = "Ann";
    user.ssuser_text2 = "scramble";
    ASSERT_TRUE(host_tables->store_user(user));
    user.ssuser_text1 = "Ann B.";
    ASSERT_TRUE(host_tables->store_user(user));
    const auto found = host_tables->find_user("ann");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ssuser_text1, "Ann B.");
    EXPECT_TRUE(found->ssuser_text2.empty()); // the password field is never kept
    // "an" is a prefix of a stored id, and a lookup must match the whole id.
    EXPECT_FALSE(host_tables->find_user("an"));

    // Stored as B, A so that reading A first shows the rows come back in key order.
    for (const char* key : {"B", "A"}) {
        abva_t row;
        row.abva_class = "RESOURCE_S";
        row.abva_key = key;
        ASSERT_TRUE(host_tables->store_setup_row(row));
    }
    abva_t other;
    other.abva_class = "RESOURCE_P";
    ASSERT_TRUE(host_tables->store_setup_row(other));
    const auto rows = host_tables->setup_rows("RESOURCE_S");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].abva_key, "A");

    ssperm_t permission;
    permission.ssperm_class = "C";
    permission.ssperm_object = "CAB1";
    permission.ssperm_kind = "U";
    permission.ssperm_holder = "ann";
    permission.ssperm_allow = 0x21;
    ASSERT_TRUE(host_tables->store_permission(permission));
    EXPECT_EQ(host_tables->permissions("C", "CAB1").size(), 1u);
    EXPECT_TRUE(host_tables->permissions("C", "CAB2").empty());

    ssusrg_t member;
    member.ssusrg_userid = "ann";
    member.ssusrg_group = "clerks";
    ASSERT_TRUE(host_tables->store_membership(member));
    EXPECT_TRUE(host_tables->is_member("ann", "clerks"));
    EXPECT_FALSE(host_tables->is_member("ann", "admins"));
}

} // namespace
