#include "api/core/wire/message_header.h"
#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/net/socket.h"

#include <filesystem>
#include <string>

using KelServerLogin = KelServerTest;

TEST_F(KelServerLogin, LogsInAndOutOverLoopback)
{
    start();
    ASSERT_EQ(login(), 0u);
    EXPECT_EQ(KelErrNo(login()), 55); // one connection per host
    std::string object_class = "P", object = "ocusel";
    EXPECT_EQ(api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &object, 1}), 0u);
    EXPECT_EQ(logout(), 0u);
    // An address of 0 marks the slot as free, so the host can be logged in to again.
    EXPECT_EQ(KelGetServerKel()->slots[0].address, 0u);
}

TEST_F(KelServerLogin, RefusesWrongPasswordsAndUnknownUsersWith78)
{
    start();
    struct Case {
        std::string user;
        std::optional<std::string> password;
    } cases[] = {{"admin", "wrong"}, {"admin", ""}, {"nobody", "sesame"}, {"admin", std::nullopt}};
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.user + "/" + refused.password.value_or("(none)"));
        EXPECT_EQ(KelErrNo(login("127.0.0.1", refused.password, refused.user)), 78);
        // The client closes the connection after a refused login.
        EXPECT_EQ(KelGetServerKel()->slots[0].address, 0u);
    }
    // Earlier refusals don't stand in the way of a right password.
    EXPECT_EQ(login(), 0u);
}

TEST_F(KelServerLogin, RefusedVersionGives237)
{
    std::filesystem::path ini = std::filesystem::path(root) / "north" / "kelsvr.ini";
    std::string text = read_file(ini);
    // Only north's settings change, which is why the login at south still succeeds.
    text.replace(text.find("[Server]\n"), 9, "[Server]\nVersion=5.00\n");
    write_file(ini, text);
    start();
    EXPECT_EQ(KelErrNo(login()), 237);
    EXPECT_EQ(KelErrNo(login("127.0.0.2")), 0);
}

TEST_F(KelServerLogin, NullPasswordNeedsALiveSessionOfTheSameUser)
{
    start();
    EXPECT_EQ(KelErrNo(login("127.0.0.2", std::nullopt)), 78);
    ASSERT_EQ(login("127.0.0.1"), 0u);
    // A further host of the same client: south's users are north's.
    EXPECT_EQ(login("127.0.0.2", std::nullopt), 0u);
    // Logging out without an address ends the sessions at both hosts. With none alive, the login
    // that worked a moment ago is refused again.
    EXPECT_EQ(logout(std::nullopt), 0u);
    EXPECT_EQ(KelErrNo(login("127.0.0.2", std::nullopt)), 78);
}

TEST_F(KelServerLogin, RequestsWithoutAHandlerAnswer261WithItsText)
{
    start();
    ASSERT_EQ(login(), 0u);
    std::optional<std::string> text;
    const ErrorWord error = api_send(KelGetServerKel(), SvrGetIcrErrText, {7, &text});
    EXPECT_EQ(KelErrNo(error), 261);
    EXPECT_EQ(KelErrLoc().text, "Not available here");
    // The message file the stand-in ships gives clients the same text.
    zun_putenv("OMRA=" + std::string(KELORA_SOURCE_DIR));
    zun_putenv("KELLANG=en");
    EXPECT_EQ(KelErrStr(error), "Not available here");
}

TEST_F(KelServerLogin, EnvironmentNamesTheBaseHostAndCabinetPath)
{
    start();
    ASSERT_EQ(login("127.0.0.2"), 0u);
    auto env = [](std::optional<std::string> host, std::string name) -> std::optional<std::string> {
        // An empty host slot asks the host logged in to, here south. The base host is north all
        // the same, while the cabinet path is south's own.
        std::optional<std::string> value;
        if (api_send(
                KelGetServerKel(), SvrGetEnv, {host ? WireSlot(&*host) : WireSlot(), &name, &value})
            != 0)
            return std::nullopt;
        return value;
    };
    EXPECT_EQ(env(std::nullopt, "KELBASE_HOST"), "north");
    EXPECT_EQ(env(std::string("north"), "KELBASE_HOST"), "north");
    EXPECT_EQ(env(std::nullopt, "CABINET_PATH"), root + "/south/cabinets");
    EXPECT_EQ(env(std::nullopt, "NO_SUCH_NAME"), std::nullopt);
}

TEST_F(KelServerLogin, StoredCredentialsHoldNoPasswordOrScramble)
{
    start();
    ASSERT_EQ(login(), 0u);
    // Everything the host keeps: settings, credentials and the tables with the user record.
    int files = 0;
    for (const auto& entry :
        std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "north")) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const std::string text = read_file(entry.path());
        EXPECT_EQ(text.find("sesame"), std::string::npos) << entry.path();
        // The scrambled form is searched for too, since finding it would give the password away as
        // well.
        EXPECT_EQ(text.find(KelEncrypt("sesame")), std::string::npos) << entry.path();
    }
    // Without this, a walk that met no files would pass.
    EXPECT_GE(files, 3);
    const auto mode = std::filesystem::status(std::filesystem::path(root) / "north" / "credentials")
                          .permissions();
    EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
        std::filesystem::perms::none);
}
