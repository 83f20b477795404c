/*
 * Checks that KelCuserid takes the name from USER or else from the system account, cuts it to
 * eight characters and remembers it until it is reset or set anew.
 */
#include "api/core/services/user_name.h"

#include "base/env_overlay.h"
#include "platform/sys/system_info.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class UserName : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        user_name_reset();
    }
    void TearDown() override
    {
        env_overlay_reset();
        user_name_reset();
    }
};

TEST_F(UserName, ComesFromUserCutToEightAndIsKept)
{
    zun_putenv("USER=alexandria");
    EXPECT_EQ(KelCuserid(), "alexandr");
    zun_putenv("USER=bob");
    // The remembered name wins over the changed variable.
    EXPECT_EQ(KelCuserid(), "alexandr");
}

TEST_F(UserName, InitSetsOrClearsTheName)
{
    zun_putenv("USER=carol");
    KelInitCuserid("maximilian");
    EXPECT_EQ(KelCuserid(), "maximili");
    KelInitCuserid("");
    // An empty name drops the remembered one, so USER is read again.
    EXPECT_EQ(KelCuserid(), "carol");
}

TEST_F(UserName, WithoutUserTheAccountNameIsTaken)
{
    ScopedProcessEnv no_user("USER", nullptr);
    const auto account = sys::user_name();
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(KelCuserid(), account->substr(0, 8));

    user_name_reset();
    // An empty USER counts as no USER.
    zun_putenv("USER=");
    EXPECT_EQ(KelCuserid(), account->substr(0, 8));
}

} // namespace
