/*
 * Tests the host's building blocks without a running server: the password file, the loading of
 * settings, the creation of a host and the folding of permission records. The first three work on
 * files in a temporary directory, and the permission test uses tables held in memory. Creation and
 * loading are checked together, since a newly created host must load as valid settings. Failures
 * are expected as returned values or error texts, not as exceptions.
 */
#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/server/host_creation.h"
#include "outside/kelsvr/server/host_settings.h"
#include "outside/kelsvr/server/host_tables.h"
#include "outside/kelsvr/server/password_store.h"
#include "outside/kelsvr/server/rights.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// An error word carries its number in the upper 16 bits, so 40 becomes 0x00280000.
ErrorWord host_word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

} // namespace

TEST(PasswordStore, ChecksScramblesAndSurvivesReloading)
{
    TempDir dir;
    kelsvr::PasswordStore store(dir.str("credentials"), kelsvr::HashCost::minimum);
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.set("ann", KelEncrypt("apple")));
    // A colon separates the fields of a line in the file, so a name containing one is refused.
    EXPECT_FALSE(store.set("bad:name", KelEncrypt("x")));

    // A second store on the same file knows just what was written to disk, which shows that set()
    // saves without a further call.
    kelsvr::PasswordStore again(dir.str("credentials"), kelsvr::HashCost::minimum);
    ASSERT_TRUE(again.load());
    EXPECT_TRUE(again.check("ann", KelEncrypt("apple")));
    EXPECT_FALSE(again.check("ann", KelEncrypt("pear")));
    EXPECT_FALSE(again.check("bob", KelEncrypt("apple")));
    // Each hash has its own salt: setting the same password again writes another line.
    const std::string first = read_file(dir.path() / "credentials");
    ASSERT_TRUE(again.set("ann", KelEncrypt("apple")));
    EXPECT_NE(read_file(dir.path() / "credentials"), first);
    // The scrambled form is not found in the file either, as what is stored is a salted hash of
    // it.
    EXPECT_EQ(first.find(KelEncrypt("apple")), std::string::npos);

    write_file(dir.path() / "broken", "no colon here\n");
    kelsvr::PasswordStore broken(dir.str("broken"));
    EXPECT_FALSE(broken.load());
}

TEST(HostSettings, LoadingSaysWhatIsWrong)
{
    // Each case lists the host folders to create with their ini text, and a fragment the error
    // must contain. The first has no folders, so the root exists but is empty.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> hosts; // folder, kelsvr.ini
        const char* message;
    } cases[] = {
        {"no host", {}, "holds no host"},
        {"shared address",
            {{"a", "[Server]\nAddress=127.0.0.3\n"}, {"b", "[Server]\nAddress=127.0.0.3\n"}},
            "share the address 127.0.0.3"},
        {"not loopback", {{"a", "[Server]\nAddress=10.0.0.1\n"}}, "is not a loopback address"},
        {"bad port", {{"a", "[Server]\nPort=80000\n"}}, "is not a port number"},
        {"bad cost", {{"a", "[Server]\nPasswordHashCost=huge\n"}}, "PasswordHashCost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case keeps one case's hosts from showing up in the next.
        TempDir dir;
        for (const auto& [folder, ini] : c.hosts) {
            std::filesystem::create_directories(dir.path() / folder);
            write_file(dir.path() / folder / "kelsvr.ini", ini);
        }
        kelsvr::SettingsResult result = kelsvr::load_server_settings(dir.str());
        // One faulty host makes the whole load fail: there are no partial settings to work with.
        EXPECT_FALSE(result.settings);
        EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    }
    kelsvr::SettingsResult missing = kelsvr::load_server_settings("/nonexistent/kelsvr-root");
    EXPECT_NE(missing.error.find("is not a folder"), std::string::npos) << missing.error;
}

TEST(HostCreation, RefusesWhatCouldNotServe)
{
    TempDir dir;
    kelsvr::NewHost host;
    host.name = "north";
    host.administrator = "admin";
    host.password = "sesame";
    host.hash_cost = kelsvr::HashCost::minimum;
    struct Case {
        const char* what;
        void (*change)(kelsvr::NewHost&);
    } cases[] = {
        {"no password", [](kelsvr::NewHost& h) { h.password.clear(); }},
        {"long user", [](kelsvr::NewHost& h) { h.administrator = "administrator"; }},
        {"path in name", [](kelsvr::NewHost& h) { h.name = "../north"; }},
        {"remote address", [](kelsvr::NewHost& h) { h.address = "192.168.1.2"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils one field in a copy of a valid host, so a refusal can be put down to
        // that field.
        kelsvr::NewHost bad = host;
        c.change(bad);
        // An empty string means success; otherwise the text says why the host was not created.
        EXPECT_NE(kelsvr::create_host(dir.str(), bad), "");
    }
    // The refused attempts used the same root, and two of them the same name with a bad password
    // or user. This success shows that they left no host behind.
    ASSERT_EQ(kelsvr::create_host(dir.str(), host), "");
    EXPECT_NE(kelsvr::create_host(dir.str(), host).find("exists already"), std::string::npos);
    kelsvr::SettingsResult result = kelsvr::load_server_settings(dir.str());
    ASSERT_TRUE(result.settings) << result.error;
    EXPECT_EQ(result.settings->hosts.at(0).administrator, "admin");
}

TEST(Rights, FoldUserGroupAndOtherRecords)
{
    // Builds a record for one object, class P and name scan. The kind is U for a user or G for a
    // group, and allow and deny are bit masks.
    auto permission = [](const char* kind, const char* holder, int allow, int deny) {
        ssperm_t record;
        record.ssperm_class = "P";
        record.ssperm_object = "scan";
        record.ssperm_kind = kind;
        record.ssperm_holder = holder;
        record.ssperm_allow = allow;
        record.ssperm_deny = deny;
        return record;
    };
    std::unique_ptr<kelsvr::HostTables> tables = kelsvr::make_memory_tables();
    ssusrg_t member;
    member.ssusrg_userid = "ann";
    member.ssusrg_group = "clerks";
    tables->store_membership(member);
    // No record: every bit, and the no-record mark.
    EXPECT_EQ(kelsvr::fold_rights(*tables, "ann", "P", "scan"), 0xFFFFFFFFu);
    // Adding 0x8000 to the bits asked for turns a missing record into error 279. Without that bit
    // the same lack of records grants the request.
    EXPECT_EQ(kelsvr::check_rights(*tables, "ann", "P", "scan", 0x8001), host_word(279));
    EXPECT_EQ(kelsvr::check_rights(*tables, "ann", "P", "scan", 0x0001), 0u);

    // For ann, the group allows 1 and 2 and her own record denies 2, which leaves 1. Bob's record
    // allows 4, so that bit is now mentioned and ann does not hold it, while the unmentioned 8
    // stays: the low four bits are 0x9.
    tables->store_permission(permission("G", "clerks", 0x3, 0x0));
    tables->store_permission(permission("U", "ann", 0x0, 0x2));
    tables->store_permission(permission("U", "bob", 0x4, 0x0));
    const std::uint32_t ann = kelsvr::fold_rights(*tables, "ann", "P", "scan");
    // The group's 1 stands, its 2 is denied by ann's own record, 4 is allowed to another
    // holder only, and bits nobody mentions are held.
    EXPECT_EQ(ann & 0xF, 0x1u | 0x8u);
    // The mark disappears once a record applies, which is why 0x8001 is granted to ann in the
    // checks below.
    EXPECT_EQ(ann & kelsvr::no_record_applies, 0u);
    // Carl has neither a record nor a group. Bit 1 is mentioned by the clerks' record, so he is
    // refused, although with no records at all it would have been granted.
    struct Case {
        const char* user;
        std::uint32_t asked;
        ErrorWord answer;
    } checks[] = {{"ann", 0x1, 0}, {"ann", 0x2, host_word(40)}, {"ann", 0x4, host_word(40)},
        {"ann", 0x8001, 0}, {"bob", 0x4, 0}, {"carl", 0x1, host_word(40)}};
    for (const Case& c : checks) {
        SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.asked));
        EXPECT_EQ(kelsvr::check_rights(*tables, c.user, "P", "scan", c.asked), c.answer);
    }
}
