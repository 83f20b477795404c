#include "client_fixture.h"

#include "outside/kelsvr/server/record_service.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr int cabinet_table = 10002;
const std::vector<int> six_fetches(6, SvrGetDeviceSettings);

// A switch between north (the base host, 127.0.0.1) and south (127.0.0.2, listed as one of
// the installation's hosts), with tracing on.
class HostSwitch : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        zun_putenv("KELBASE_HOST=127.0.0.1");
        zun_putenv("KELSVR_HOSTS=127.0.0.2");
        server->set_tracing(true);
    }

    // Adds the cabinet's record to the host's cabinet table; on south also its folder, so
    // that it can be opened there.
    void add_cabinet(const std::string& host_name, const std::string& name, const std::string& host_field,
        char type = 'H', const std::string& volume = {})
    {
        test_server->locked([&] {
            kelsvr::Host& host = test_server->host(host_name);
            cab_t record;
            record.cab_cabid = name;
            record.cab_flag = type;
            record.cab_text = volume;
            record.cab_text2 = host_field;
            tables::StaticRecord any = record;
            ASSERT_EQ(server->table_store().add({host.table_handle, -1, 0}, cabinet_table, any, nullptr), 0);
            const auto folder = server->records().cabinet_folder(host, record);
            ASSERT_TRUE(folder);
            std::filesystem::create_directories(*folder);
            int handle = -1;
            ASSERT_EQ(server->table_store().open_cabinet(folder->string(), handle), 0);
            server->table_store().close_cabinet(handle);
        });
    }

    static ErrorWord switch_to(const std::string& name)
    {
        cab_t cabinet;
        cabinet.cab_cabid = name;
        return IuSwitchSvr(&cabinet, "tests", "admin", "sesame", 0);
    }

    // The requests each connection was served, in the order the connections were made.
    std::vector<std::vector<int>> trace() const
    {
        std::vector<std::vector<int>> sessions;
        for (const auto& [id, requests] : server->request_trace())
            sessions.push_back(requests);
        return sessions;
    }

    static ErrorWord set_settings(char device_class, std::string text)
    {
        return api_send(KelGetServerKel(), SvrSetDeviceSettings, {device_class, &text});
    }

    static std::string get_settings(char device_class)
    {
        std::optional<std::string> text;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrGetDeviceSettings, {device_class, &text}), 0u);
        return text.value_or("(null)");
    }
};

TEST_F(HostSwitch, CarriesTheSettingsOfEachClassToTheNewHostThenCostsOneRequest)
{
    add_cabinet("north", "SOUTHCAB", "127.0.0.2");
    add_cabinet("south", "SOUTHCAB", "127.0.0.2");
    add_cabinet("south", "OTHER", "127.0.0.2");
    ASSERT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    // Each class's whole settings text; F and R hold nothing and are not carried.
    const std::pair<char, const char*> carried[] = {
        {'S', "\n=dpi 600\n"}, {'P', "\n=pitch 12\n"}, {'O', "\n=side 2\n"}, {'I', "\n=language fr\n"}};
    for (const auto& [device_class, text] : carried)
        ASSERT_EQ(set_settings(device_class, text), 0u);
    server->clear_trace();

    ASSERT_EQ(switch_to("SOUTHCAB"), 0u);
    EXPECT_EQ(switch_host().name, "127.0.0.2");
    EXPECT_EQ(switch_host().address, KelGetHostAddress("127.0.0.2"));
    std::vector<int> north {SvrRecRead};
    north.insert(north.end(), six_fetches.begin(), six_fetches.end());
    north.push_back(SvrLogout);
    const std::vector<int> south {SvrLogin, SvrSetDeviceSettings, SvrSetDeviceSettings, SvrSetDeviceSettings,
        SvrSetDeviceSettings};
    EXPECT_THAT(trace(), ElementsAre(north, south));
    for (const auto& [device_class, text] : carried)
        EXPECT_EQ(get_settings(device_class), text) << device_class;
    EXPECT_EQ(get_settings('F'), "\n");

    // Another cabinet on the remembered host: one record read and nothing else.
    server->clear_trace();
    ASSERT_EQ(switch_to("OTHER"), 0u);
    EXPECT_THAT(trace(), ElementsAre(ElementsAre(SvrRecRead)));
}

TEST_F(HostSwitch, OpticalCabinetTakesItsHostFromTheVolumeRow)
{
    test_server->add_setup_row("north", "MOUNTEDVOL", "VOL2", "127.0.0.2!Shelf 1");
    add_cabinet("north", "OPTCAB", "127.0.0.1", 'O', "VOL2");
    ASSERT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    server->clear_trace();
    ASSERT_EQ(switch_to("OPTCAB"), 0u);
    EXPECT_EQ(switch_host().name, "127.0.0.2");
    const std::vector<std::vector<int>> sessions = trace();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_THAT(std::vector<int>(sessions[0].begin(), sessions[0].begin() + 3),
        ElementsAre(SvrRecRead, SvrLocateVolume, SvrLocateVolumeAck));
    EXPECT_EQ(sessions[1].front(), SvrLogin);
}

TEST_F(HostSwitch, HostsOutsideTheInstallationAndUnresolvableHostsAreRefusedWithoutALogin)
{
    add_cabinet("north", "FARCAB", "127.0.0.3");
    add_cabinet("north", "LOSTCAB", "no-such-host.invalid");
    ASSERT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    server->clear_trace();
    struct Case {
        const char* cabinet;
        int line;
        const char* text;
    };
    for (const Case& c : {Case {"FARCAB", 0, "Cabinet FARCAB names the host 127.0.0.3"},
             Case {"LOSTCAB", 111,
                 "Need to contact no-such-host.invalid to open cabinet LOSTCAB.\n"
                 "Could not find IP address for no-such-host.invalid."}}) {
        EXPECT_EQ(KelErrNo(switch_to(c.cabinet)), 19) << c.cabinet;
        EXPECT_THAT(KelErrLoc().text, HasSubstr(c.text));
        if (c.line != 0) {
            EXPECT_EQ(KelErrLoc().line, c.line);
            EXPECT_THAT(KelErrLoc().file, HasSubstr("swsvr"));
        }
        EXPECT_EQ(switch_host().name, "127.0.0.1");
    }
    // Only the two record reads on north: no login anywhere else.
    EXPECT_THAT(trace(), ElementsAre(ElementsAre(SvrRecRead, SvrRecRead)));
}

TEST_F(HostSwitch, FailedLogoutFromTheOldHostLeavesTheNewHostAgain)
{
    add_cabinet("north", "SOUTHCAB", "127.0.0.2");
    ASSERT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    server->script(SvrLogout, kelsvr::RequestScript {{}, kelsvr::error_word(31), {}});
    server->clear_trace();
    EXPECT_EQ(KelErrNo(switch_to("SOUTHCAB")), 31);
    const std::vector<std::vector<int>> sessions = trace();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].back(), SvrLogout);
    EXPECT_THAT(sessions[1], ElementsAre(SvrLogin, SvrLogout));
    // Logging out closes a connection even when the server answers an error, so neither
    // connection is left open and nothing is remembered: the next switch logs in afresh.
    EXPECT_EQ(KelGetServerKel()->slots[0].address, 0u);
    EXPECT_EQ(switch_host().address, 0u);
    server->script(SvrLogout, kelsvr::RequestScript {});
    server->clear_trace();
    ASSERT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    EXPECT_THAT(trace(), ElementsAre(ElementsAre(SvrLogin)));
    EXPECT_EQ(switch_host().name, "127.0.0.1");
}

TEST_F(HostSwitch, DefaultCabinetFromTheUsersRowTheSystemsRowOrTheFirstCabinet)
{
    add_cabinet("north", "BETA", "127.0.0.1");
    add_cabinet("north", "ALPHA", "127.0.0.1");
    ASSERT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    struct Case {
        const char* key; // the row added before the look-up; null: none
        const char* value;
        const char* name;
        int sequence;
    };
    for (const Case& c : {Case {nullptr, "", "ALPHA", 0}, Case {"", "SYSCAB", "SYSCAB", 0},
             Case {"ann", "ANNCAB.4", "SYSCAB", 0}, Case {"admin", "MINE 3", "MINE", 3}}) {
        if (c.key)
            test_server->add_setup_row("north", "KELCAB", c.key, c.value);
        cab_t cabinet;
        cabinet.cab_cabid = "STALE";
        ASSERT_EQ(IuDefaultCab(cabinet, "admin"), 0u) << c.name;
        EXPECT_EQ(cabinet.cab_cabid.str(), c.name);
        EXPECT_EQ(cabinet.cab_cabno, c.sequence) << c.name;
    }
}

TEST_F(HostSwitch, LogInTakeTheDefaultCabinetOnTheSecondHostOpenItAndMakeItCurrent)
{
    add_cabinet("north", "SOUTHCAB", "127.0.0.2");
    add_cabinet("south", "SOUTHCAB", "127.0.0.2");
    test_server->add_setup_row("north", "KELCAB", "admin", "SOUTHCAB");
    IloginSetUserPassword("admin", "sesame");

    cab_t cabinet {};
    ASSERT_EQ(IuSwitchSvr(&cabinet, "tests", IloginGetUser().c_str(), IloginGetPassword().c_str(), 0), 0u);
    EXPECT_EQ(cabinet.cab_text2.str(), "127.0.0.2");
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    IuSetCurrentCab(&cabinet);
    EXPECT_EQ(IuGetCabName(), "SOUTHCAB");

    // North: the login, the user's default row, the cabinet's record, the six settings
    // fetches and the logout. South: the login (no class held settings), the opening and
    // the read-back of the record, which carries no folder path.
    std::vector<int> north {SvrLogin, SvrRecRead, SvrRecRead};
    north.insert(north.end(), six_fetches.begin(), six_fetches.end());
    north.push_back(SvrLogout);
    EXPECT_THAT(trace(), ElementsAre(north, ElementsAre(SvrLogin, SvrOpenCab, SvrRecRead)));

    // A record that carries its folder path is taken as it is.
    server->clear_trace();
    cabinet.cab_path = "cabinets/SOUTHCAB.0";
    cabinet.cab_cabno = 7;
    IuSetCurrentCab(&cabinet);
    EXPECT_EQ(IuGetCabSeq(), 7);
    EXPECT_TRUE(trace().empty());
}

} // namespace
