/*
 * Checks that a secret turned into a token comes back only with the same intact key file, and that
 * a failure yields nullopt when opening and an empty string when protecting.
 */
#include "platform/sys/data_protection.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

mode_t mode_of(const std::string& path)
{
    struct stat status { };
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

} // namespace

TEST(DataProtection, OnlyTheSameKeyOpensAToken)
{
    TempDir dir;
    // Neither folder exists yet, so protecting must create them as well as the key, with the modes
    // checked below.
    const std::string mine = dir.str("me/keys/user.key");
    const std::string theirs = dir.str("them/user.key");
    const std::string token = sys::protect_for_user("Tiger 7%", mine);
    ASSERT_TRUE(sys::is_protected_token(token)) << token;
    EXPECT_EQ(token.find(' '), std::string::npos);
    EXPECT_EQ(mode_of(mine), 0600u);
    EXPECT_EQ(mode_of(dir.str("me/keys")), 0700u);
    EXPECT_EQ(sys::unprotect_for_user(token, mine), "Tiger 7%");
    EXPECT_NE(sys::protect_for_user("Tiger 7%", mine), token); // a fresh nonce each time
    // An empty secret must come back as an empty string, distinct from the nullopt of a failure.
    EXPECT_EQ(sys::unprotect_for_user(sys::protect_for_user("", mine), mine), "");

    // Creates the second key, so that the first case below meets a wrong key and not a missing
    // one.
    ASSERT_FALSE(sys::protect_for_user("other", theirs).empty());
    struct Case {
        std::string name;
        std::string token;
        std::string key;
    };
    std::string changed = token;
    // Picks B when the character is A and A otherwise, so the token really differs.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    const std::vector<Case> cases {
        {"another user's key", token, theirs},
        {"no key file", token, dir.str("nobody/user.key")},
        {"a changed token", changed, mine},
        {"a cut token", token.substr(0, 20), mine},
        {"a plain password", "Tiger-7", mine},
        {"the marker alone", "kp1:", mine},
        {"not base64", "kp1:abc$def", mine},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sys::unprotect_for_user(c.token, c.key), std::nullopt) << c.name;
}

TEST(DataProtection, KeyThatOthersCanReadIsNotUsed)
{
    TempDir dir;
    const std::string key = dir.str("user.key");
    const std::string token = sys::protect_for_user("secret", key);
    ASSERT_FALSE(token.empty());
    ::chmod(key.c_str(), 0644);
    // One read bit for others makes the key unusable both ways, although its content is unchanged.
    EXPECT_EQ(sys::unprotect_for_user(token, key), std::nullopt);
    EXPECT_EQ(sys::protect_for_user("secret", key), "");
}
