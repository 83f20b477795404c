// loader_host as a real process against kelsvr on loopback.

#include "loader_test_support.h"

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/testing/single_host_server.h"
#include "platform/sys/spawn.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

using ::testing::HasSubstr;

class LoaderHost : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        write_file(dir.path() / "coldform" / "current" / "indexing" / "main.txt",
            R"(formtype("Invoice")
datatype("A", 0, 10, 6, 0, 0, "", "", "1 = 1")
datafield("Cust", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
ply("Invoice#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Invoice#Main")
doc_index("", "", "D1", "", "", "", "", "", "A", "")
qx(Cust, "", "", "", "", "")
)");
        write_file(dir.path() / "report.txt", "INVOICE AB 1\n\fINVOICE AB 2\n\fINVOICE CD 3\n");
        server = std::make_unique<kelsvr::testing::SingleHostServer>(
            dir.str("root"), std::vector<kelsvr::testing::SingleHostUser> {{"loader", "open-sesame"}});
        ASSERT_EQ(server->start(), "");
    }

    struct Run {
        int code = -1;
        std::string output;
        std::string errors;
    };

    // Runs loader_host with the loader's settings in its environment.
    Run run(std::vector<std::string> args, const std::string& input)
    {
        const std::pair<const char*, std::string> settings[] = {{"KELTMP", dir.str("tmp")},
            {"LOGFILE", dir.str("loader.log")}, {"OMRA", dir.str()}, {"ROZIRERU", dir.str()},
            {"KELSVR_PORT", std::to_string(server->port())}, {"LIST_ONLY", list_only}};
        std::vector<std::unique_ptr<ScopedProcessEnv>> environment;
        for (const auto& [name, value] : settings)
            environment.push_back(std::make_unique<ScopedProcessEnv>(name, value.empty() ? nullptr : value.c_str()));
        write_file(dir.path() / "input", input);
        sys::SpawnPlan plan;
        plan.argv = {LOADER_HOST_PATH};
        plan.argv.insert(plan.argv.end(), args.begin(), args.end());
        plan.input = sys::StreamSource::read_from(dir.str("input"));
        plan.output = sys::StreamSource::append_to(dir.str("output"));
        plan.error = sys::StreamSource::append_to(dir.str("errors"));
        sys::SpawnResult started = sys::spawn(plan);
        Run result;
        if (started.error != 0)
            return result;
        result.code = started.process.wait().code;
        result.output = read_file(dir.path() / "output");
        result.errors = read_file(dir.path() / "errors");
        return result;
    }

    std::string list_only;
    std::unique_ptr<kelsvr::testing::SingleHostServer> server;
};

TEST_F(LoaderHost, AListOnlyRunLogsTheCustomersAndExitsZero)
{
    list_only = "1";
    const Run result = run({"--host", "127.0.0.1", "--user", "loader", "--password-stdin",
                               "--options", "verbose=0", RPTLOADER_PATH, dir.str("report.txt")},
        "open-sesame\n");
    EXPECT_EQ(result.code, 0) << result.errors << read_log();
    EXPECT_EQ(result.output, "extension ---\n");
    std::vector<std::string> listed;
    for (const std::string& line : log_lines())
        if (line.starts_with("Listing"))
            listed.push_back(line);
    EXPECT_EQ(listed, (std::vector<std::string> {"Listing [AB] [verbose=0]", "Listing [CD] [verbose=0]"}));
    EXPECT_EQ(server->trace().count(SvrLogin), 1);
}

TEST_F(LoaderHost, ARefusedLoginExitsOneWithItsLogLine)
{
    const Run result = run({"--host", "127.0.0.1", "--user", "loader", "--password-stdin",
                               RPTLOADER_PATH, dir.str("report.txt")},
        "not-the-password\n");
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.errors, HasSubstr("warm-up failed"));
    EXPECT_THAT(read_log(), HasSubstr("Error openning server "));
    EXPECT_EQ(read_log().find("not-the-password"), std::string::npos);
}

TEST_F(LoaderHost, APasswordFileOthersCanReadIsRefused)
{
    write_file(dir.path() / "pw", "open-sesame\n");
    ASSERT_EQ(::chmod(dir.str("pw").c_str(), 0640), 0);
    const Run result = run({"--host", "127.0.0.1", "--user", "loader", "--password-file",
                               dir.str("pw"), RPTLOADER_PATH, dir.str("report.txt")},
        "");
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.errors, HasSubstr("password file " + dir.str("pw") + " refused"));
    EXPECT_EQ(server->trace().count(SvrLogin), 0);
}

} // namespace
