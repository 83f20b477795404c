// The plug-in as a host sees it: loaded with dlopen (a fresh copy of the library file per
// test, so that its module state starts anew), against the real kelsvr on loopback.

#include "cold/rptloader_abi.h"
#include "loader_test_support.h"

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/testing/single_host_server.h"
#include "platform/sys/shared_library.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Runs each test against its own copy of the library and its own server. SetUp writes a form,
// loads the copy, looks up the entry points and starts the server; tests then follow the order a
// host uses: set_options, warm_up, load, cool_down. Several tests call TearDown and SetUp
// themselves to get an unused copy halfway through.
class RptloaderEntry : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        // This is the place form_location yields when no version or site is given, so a warm-up
        // with empty options finds its form here.
        write_file(dir.path() / "coldform" / "current" / "indexing" / "main.txt",
            "formtype(\"Rec\")\ndatatype(\"A\", 0, 10, 6, 0, 0, \"\", \"\", \"\")\n");
        // Each load a file of its own, so that the loader starts afresh.
        ++generation;
        // The number keeps names apart when a test runs SetUp again: copy_file throws if the
        // target exists, and dlopen hands back the library already loaded when given the same
        // file.
        const std::string copy = dir.str("rptloader" + std::to_string(generation) + ".so");
        std::filesystem::copy_file(RPTLOADER_PATH, copy);
        plugin = std::make_unique<sys::SharedLibrary>(copy);
        ASSERT_TRUE(plugin->loaded()) << plugin->error();
        set_options = plugin->function<rptloader_setoptions_fn>("rptloader_setoptions");
        warm_up = plugin->function<rptloader_warmup_fn>("rptloader_warmup");
        load = plugin->function<rptloader_fn>("rptloader");
        cool_down = plugin->function<rptloader_cooldown_fn>("rptloader_cooldown");
        identify = plugin->function<qx_identify_ext_fn>("qx_identify_ext");
        ASSERT_TRUE(set_options && warm_up && load && cool_down && identify);
        server = std::make_unique<kelsvr::testing::SingleHostServer>(
            dir.str("root" + std::to_string(generation)),
            std::vector<kelsvr::testing::SingleHostUser> {{"loader", "open-sesame"}});
        ASSERT_EQ(server->start(), "");
    }
    void TearDown() override
    {
        // From here until the next SetUp the entry pointers still hold addresses from the released
        // library and must not be called.
        plugin.reset();
        server.reset();
        LoaderTest::TearDown();
    }

    // Counts login requests in the server's trace, refused ones included: the wrong password case
    // in LoginOutcomes expects 1.
    int logins() const { return server->trace().count(SvrLogin); }

    int generation = 0;
    std::unique_ptr<kelsvr::testing::SingleHostServer> server;
    std::unique_ptr<sys::SharedLibrary> plugin;
    rptloader_setoptions_fn set_options = nullptr;
    rptloader_warmup_fn warm_up = nullptr;
    rptloader_fn load = nullptr;
    rptloader_cooldown_fn cool_down = nullptr;
    qx_identify_ext_fn identify = nullptr;
};

TEST_F(RptloaderEntry, ExportsTheFiveNamesAndClaimsNoExtension)
{
    EXPECT_STREQ(identify(), "---");
    // The mangled name stands for loader::loader_module(), an internal function that must stay
    // hidden from the library's dynamic symbols.
    EXPECT_EQ(plugin->symbol("_ZN6loader13loader_moduleEv"), nullptr);
}

TEST_F(RptloaderEntry, SettingsComeFromQxIniOnlyWithoutLogFile)
{
    // LOGFILE set: qx.ini is neither read nor required.
    EXPECT_EQ(set_options(0, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0) << read_log();
    EXPECT_EQ(cool_down(0, 0, nullptr, nullptr), 0);

    // Without it, qx.ini lacking FILTERQUEUE: the message box, and warm-up fails.
    static std::vector<std::string> boxes;
    // Being static, the vector can be used by the lambda below without a capture. It also outlives
    // the test, so a repeated run has to empty it first.
    boxes.clear();
    set_log_message_box([](const std::string& text, const char* caption) {
        boxes.push_back(std::string(caption) + ": " + text);
        return true;
    });
    zun_putenv("LOGFILE");
    env_overlay_reset();
    put("OMRA", dir.str());
    put("KELSVR_PORT", std::to_string(server->port()));
    std::filesystem::create_directories(dir.path() / "etc");
    // Both other settings are given, which leaves FILTERQUEUE as the one the message has to name.
    write_file(dir.path() / "etc" / "qx.ini",
        "[Environment]\nKELTMP=" + dir.str("tmp") + "\nLOGFILE=" + dir.str("loader.log") + "\n");
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 1);
    EXPECT_THAT(boxes, Contains("rptloader: Can't find FILTERQUEUE in qx.ini"));
}

TEST_F(RptloaderEntry, SetOptionsBeforeWarmUpDecideTheLogin)
{
    // Connect 0: the host is logged in already, no login is sent.
    set_options(0, "127.0.0.1", "loader", "open-sesame", 0);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0) << read_log();
    EXPECT_EQ(logins(), 0);
    // A later connect 1 changes only the owner override (a 300-character owner is cut).
    set_options(1, "127.0.0.1", std::string(300, 'o').c_str(), "wrong", 0);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0);
    EXPECT_EQ(logins(), 0);
    EXPECT_EQ(cool_down(0, 0, nullptr, nullptr), 0);
}

TEST_F(RptloaderEntry, LoginOutcomes)
{
    struct Case {
        const char* name;
        const char* password;
        int result;
        // Text the log has to contain; null skips this check.
        const char* logged;
        // Requests that reach the server. A wrong password is sent and counts as 1, while a
        // missing one stops the warm-up beforehand and counts as 0.
        int logins;
    };
    const Case cases[] = {
        {"accepted", "open-sesame", 0, nullptr, 1},
        {"wrong password", "wrong", 1, "Error openning server ", 1},
        {"no password", nullptr, 1, "No loader password configured", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connect settings hold from the first warm-up on, so each case needs a newly loaded
        // library. The framework's own SetUp is undone in the first round, and its TearDown ends
        // the last one.
        TearDown();
        SetUp();
        server->trace().clear();
        put("LOAD_COUNTS_LOG", dir.str("counts.log"));
        set_options(1, "127.0.0.1", "loader", c.password, 0);
        EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), c.result);
        EXPECT_EQ(logins(), c.logins);
        const std::string log = read_log();
        if (c.logged) {
            EXPECT_THAT(log, HasSubstr(c.logged));
        }
        // Neither password may show up in the log, whatever the outcome. This also means that no
        // logged message may contain the word "wrong".
        EXPECT_EQ(log.find("open-sesame"), std::string::npos);
        EXPECT_EQ(log.find("wrong"), std::string::npos);
        // A refused login still cooled down: the form is gone, so a load fails.
        if (c.result != 0) {
            EXPECT_EQ(load(0, 0, dir.str("none").c_str(), ""), 1);
            // The cool-down that follows a refused login writes no counts line.
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "counts.log"));
        }
    }
}

TEST_F(RptloaderEntry, ALoginOfTheHostBeforeIsAccepted)
{
    std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
    // Removes the host's own login from the trace, so that the count below covers only what the
    // loader sends.
    server->trace().clear();
    set_options(1, "127.0.0.1", "loader", "open-sesame", 0);
    // The loader's login finds the connection open (error 55) and goes on.
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0) << read_log();
    EXPECT_EQ(logins(), 0);
    cool_down(0, 0, nullptr, nullptr);
}

TEST_F(RptloaderEntry, ThePasswordFileMustBePrivate)
{
    const std::string file = dir.str("loader.pw");
    write_file(file, "open-sesame\n");
    put("LOADER_PASSWORD_FILE", file);
    put("LOADER_USER", "loader");
    put("KELBASE_HOST", "127.0.0.1");
    // Mode 0644 lets group and others read the file, which is enough for it to be refused before
    // any login is sent. An explicit chmod keeps the test independent of the umask.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // Null host, user and password leave these to the environment variables set above.
    set_options(1, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 1);
    EXPECT_THAT(read_log(), HasSubstr("Loader password file " + file + " refused"));
    EXPECT_EQ(logins(), 0);

    TearDown();
    SetUp();
    // The login succeeds although the file ends in a newline, so the line end is not taken as part
    // of the password.
    write_file(file, "open-sesame\n");
    put("LOADER_PASSWORD_FILE", file);
    put("LOADER_USER", "loader");
    put("KELBASE_HOST", "127.0.0.1");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    set_options(1, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0) << read_log();
    // Has to be an ASSERT, since the next line reads the first entry.
    ASSERT_EQ(server->trace().entries().size(), 1u);
    EXPECT_EQ(server->trace().entries()[0].user, "loader");
    cool_down(0, 0, nullptr, nullptr);
}

TEST_F(RptloaderEntry, CountsLine)
{
    // Cool-down without warm-up: 0 and nothing written.
    put("LOAD_COUNTS_LOG", dir.str("counts.log"));
    EXPECT_EQ(cool_down(0, 0, nullptr, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "counts.log"));
    // Two warm-ups and one cool-down: one line, in its format.
    set_options(0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0);
    EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0);
    EXPECT_EQ(cool_down(0, 0, nullptr, nullptr), 0);
    const std::string line = read_file(dir.path() / "counts.log");
    // MatchesRegex compares the whole file, so a second line would fail. Both counts are 0 because
    // nothing was loaded between warm-up and cool-down.
    EXPECT_THAT(line, ::testing::MatchesRegex(
                          "[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]: "
                          "Documents=0          Pages=0\n"));
    // Unset, empty or in a missing folder: no line and no error (the path is looked up once
    // per process, so each case loads the library anew).
    for (const char* path : std::initializer_list<const char*> {"", "missing/folder/counts.log", nullptr}) {
        TearDown();
        SetUp();
        // Null leaves the variable unset, "" sets it to an empty value, and the remaining path
        // lies in a folder that is never created.
        if (path)
            put("LOAD_COUNTS_LOG", *path ? dir.str(path) : "");
        set_options(0, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(warm_up(nullptr, 0, "", nullptr), 0);
        EXPECT_EQ(cool_down(0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(read_log(), "");
    }
}

TEST_F(RptloaderEntry, NullArgumentsFromTheHost)
{
    set_options(0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(warm_up(nullptr, 0, nullptr, nullptr), 0);
    // A null data file name is reported as a file that can't be opened, with result 1, and the
    // cool-down afterwards still succeeds.
    EXPECT_EQ(load(0, 0, nullptr, nullptr), 1);
    EXPECT_THAT(read_log(), HasSubstr("Error openning data file"));
    EXPECT_EQ(cool_down(0, 0, nullptr, nullptr), 0);
}

} // namespace

// The option parser and the form location, without a server.
#include "cold/load_options.h"

TEST(RptloaderOptions, KeysAreFoundAnywhereAndValuesCutToTheirWidths)
{
    // The 300-character form is cut to 256, and the keys after it are still read: the cut applies
    // to the stored value, not to the place where parsing goes on.
    const loader::LoadOptions o = loader::parse_load_options(
        "progress  tag=T1 verbose=12 form=" + std::string(300, 'f') + " level=file type=Vx cabinet=C9");
    EXPECT_TRUE(o.progress);
    EXPECT_TRUE(o.level_file);
    EXPECT_EQ(o.tag, "T1");
    EXPECT_EQ(o.verbose, 12);
    EXPECT_EQ(o.form, std::string(256, 'f'));
    EXPECT_EQ(o.type, "Vx");
    EXPECT_EQ(o.cabinet, "C9");
    EXPECT_EQ(loader::parse_load_options("verbose=0").verbose, 0);
    // An absent verbose gives the same 0 as verbose=0.
    EXPECT_EQ(loader::parse_load_options("").verbose, 0);
}

TEST_F(LoaderTest, FormLocationByVersionAndSite)
{
    struct Case {
        const char* options;
        const char* group;
        const char* file;
    };
    // The order of keys doesn't matter: "site=x version=7" gives sites/x/7. A version of NULL
    // empties both group and file, even with a site present.
    const Case cases[] = {
        {"", "current", "indexing/main.txt"},
        {"version=2024", "2024", "indexing/main.txt"},
        {"site=x version=7", "sites/x/7", "indexing/main.txt"},
        {"version=NULL site=x", "", ""},
    };
    for (const Case& c : cases) {
        const loader::FormLocation at = loader::form_location(loader::parse_load_options(c.options));
        EXPECT_EQ(at.group, c.group) << c.options;
        EXPECT_EQ(at.file, c.file) << c.options;
    }
    // Set only after the table, whose first row expects the built-in defaults. With default
    // options, these two variables supply group and file.
    put("QX_IDENTIFY_VERSION", "v9");
    put("QX_IDENTIFY_FORM", "forms/f.txt");
    const loader::FormLocation configured = loader::form_location({});
    EXPECT_EQ(configured.group, "v9");
    EXPECT_EQ(configured.file, "forms/f.txt");
}
