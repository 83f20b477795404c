// Device preferences, default devices, resource maps, user option words and list fillers
// against the stand-in.
#include "client/lib/tests/client_fixture.h"
#include "api/core/wire/list_objects.h"
#include "client/lib/tasutil/device_prefs.h"
#include "client/lib/tasutil/scanner_pref.h"
#include "outside/kellist/kellist.h"

#include <vector>

namespace {

// Options holds the value in force and Choices the permitted values in order. The preference words
// pick from these by position, so changing the order of a list changes what the tests expect.
const char* const scanner_settings = R"([Options S]
Display on Scan=*
Paper Size=Letter
Paper Source=Flatbed
Mode=Lineart
DPI=200
DiscardBackIfBlank=
BlankLimit=0
[Choices S]
Paper Size=Letter|A4|Legal
Paper Source=Flatbed|Feeder
Mode=Lineart|Gray
DPI=100|200|300
)";

// Runs the device calls against a server that has the scanner settings above. The helpers read
// back what the server holds, so the tests check the effect of a call and not just its result.
class DevicePrefsTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        device_prefs_reset();
        kellist_reset();
        root = dir.str("root");
        // Built here with the scanner settings instead of through start_server. The port has to be
        // in the environment before login, which connects to it.
        test_server = std::make_unique<kelsvr::testing::TestServer>(root, scanner_settings);
        ASSERT_EQ(test_server->start(), "");
        server = &test_server->server();
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        ASSERT_EQ(login(), 0u);
    }
    void TearDown() override
    {
        device_prefs_reset();
        kellist_reset();
        ClientLibTest::TearDown();
    }

    std::string option(const std::string& name)
    {
        std::string option_name = name, value;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'S', &option_name, &value}), 0u)
            << name;
        return value;
    }

    // A failed read gives "(none)", which keeps a user without an option row apart from one whose
    // row is empty.
    std::string user_options(const std::string& user)
    {
        abva_t row;
        row.abva_class = "USER_OPT";
        row.abva_key = user;
        if (api_send(KelGetServerKel(), SvrRecRead, {10001, &row, WireSlot()}) != 0)
            return "(none)";
        return row.abva_value.str();
    }

    std::vector<std::string> keys(std::int16_t list)
    {
        std::vector<std::string> out;
        std::int32_t count = 0;
        EXPECT_EQ(SpiListCount(list, count), 0u);
        for (std::int32_t i = 0; i < count; ++i) {
            ISetup element;
            // The list call fills the raw bytes of one element, and the span passes their exact
            // size along with them.
            EXPECT_EQ(SpiListGetPos(list, i, std::as_writable_bytes(std::span(&element, 1))), 0u);
            out.push_back(element.key.str());
        }
        return out;
    }
};

TEST_F(DevicePrefsTest, ResourceMapSortsResourcesBeforeTheDefault)
{
    // B is added before A, yet the map lists A first: resources are sorted and "(Default)" follows
    // them, here at position 2.
    test_server->add_setup_row("north", "RESOURCE_P", "B", "Printer B");
    test_server->add_setup_row("north", "RESOURCE_P", "A", "Printer A");
    EXPECT_EQ(IuResourceMapInit('P', "tests"), 0u);
    IuResourceMapDefault('P', 1);
    ASSERT_EQ(IuResourceMapCount('P'), 3);
    std::vector<std::string> hosts;
    for (int i = 0; i < 3; ++i)
        hosts.push_back(IuResourceMapGetHost('P', i));
    EXPECT_EQ(hosts, (std::vector<std::string> {"A", "B", "(Default)"}));
    EXPECT_STREQ(IuResourceMapGetDesc('P', 1), "Printer B");
    EXPECT_EQ(IuResourceMapFind('P', "(Default)"), 2);
    EXPECT_EQ(IuResourceMapFind('P', "B"), 1);
    // Switching the default off takes its entry away again, so the find gives -1 and position 2
    // has no host.
    IuResourceMapDefault('P', 0);
    EXPECT_EQ(IuResourceMapFind('P', "(Default)"), -1);
    EXPECT_EQ(IuResourceMapGetHost('P', 2), nullptr);
    EXPECT_EQ(KelErrNo(IuResourceMapInit('X', "tests")), 24);
    // The count returns its error inside a plain integer, so it is cast to an error word before
    // the number is taken out. An unknown device letter gives 24.
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(IuResourceMapCount('X'))), 24);
    IuResourceMapFree();
    EXPECT_EQ(IuResourceMapCount('P'), 0);
}

TEST_F(DevicePrefsTest, CabinetListWordsInUserOptions)
{
    // The doubled and trailing blanks are deliberate input: the option text is rebuilt word by
    // word, NOCABLIST goes, and SHOWCABLIST is put at the end.
    test_server->add_setup_row("north", "USER_OPT", "ann", "NOCABLIST  OTHER ");
    ASSERT_EQ(IuEnableCabList("ann"), 0u) << KelErrMsg();
    EXPECT_EQ(user_options("ann"), "OTHER SHOWCABLIST");
    EXPECT_EQ(IuUserOptExist("ann", "SHOWCABLIST"), 0u);
    EXPECT_EQ(KelErrNo(IuUserOptExist("ann", "NOCABLIST")), 230);

    // A user without an option row gives 105, whereas a row that lacks the word gives 230.
    // Disabling the list then creates the row for bob.
    EXPECT_EQ(KelErrNo(IuUserOptExist("bob", "NOCABLIST")), 105);
    ASSERT_EQ(IuDisableCabList("bob"), 0u) << KelErrMsg();
    EXPECT_EQ(user_options("bob"), "NOCABLIST");
    EXPECT_EQ(IuUserOptExist("bob", "NOCABLIST"), 0u);

    // Without a MAX_CAB_LIST row the limit is 100; a row added later takes effect on the next
    // call.
    EXPECT_EQ(IuGetMaxCabList(), 100);
    test_server->add_setup_row("north", "SYSTEM", "MAX_CAB_LIST", "25");
    EXPECT_EQ(IuGetMaxCabList(), 25);
    // No D_ORDER row counts as valid. For 'P' a row of "S" gives 105, and for 'S' a row of "SU"
    // gives 0.
    EXPECT_EQ(IuUserDefaultValid('P'), 0u);
    test_server->add_setup_row("north", "D_ORDER_P", "", "S");
    EXPECT_EQ(KelErrNo(IuUserDefaultValid('P')), 105);
    test_server->add_setup_row("north", "D_ORDER_S", "", "SU");
    EXPECT_EQ(IuUserDefaultValid('S'), 0u);
}

TEST_F(DevicePrefsTest, ScannerPreferencesSendTheirWords)
{
    struct Case {
        const char* value;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The first word after S switches the display. Choice words count from 1 and 0 leaves an
    // option as it was: in "2 0 2 3" paper size 2 is A4, the source stays Flatbed, mode 2 is Gray
    // and DPI 3 is 300. With "unix" in the value the choices start after that word, so "2 2 1 1"
    // gives A4, Feeder, Lineart and 100.
    const Case cases[] = {
        {"S 1", {{"Display on Scan", "*"}, {"Paper Size", "Letter"}}},
        {"S 0", {{"Display on Scan", ""}}},
        // Fourteen words: the options above 0, then DiscardBackIfBlank and BlankLimit.
        {"S 1 2 0 2 3 0 0 0 0 0 0 1 45",
            {{"Paper Size", "A4"}, {"Paper Source", "Flatbed"}, {"Mode", "Gray"},
                {"DPI", "300"}, {"DiscardBackIfBlank", "*"}, {"BlankLimit", "45"}}},
        // Ends after its eighth option word: neither of the last two.
        {"S 0 3 2 0 1 0 0 0 0",
            {{"Paper Size", "Legal"}, {"Paper Source", "Feeder"}, {"DPI", "100"},
                {"DiscardBackIfBlank", ""}, {"BlankLimit", "0"}}},
        // The server-scanner layout.
        {"S 1 1 0 unix 2 2 1 1 0 0 0 0 0 0 1 77",
            {{"Paper Size", "A4"}, {"Paper Source", "Feeder"}, {"Mode", "Lineart"},
                {"DPI", "100"}, {"DiscardBackIfBlank", "*"}, {"BlankLimit", "77"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "pref" + std::to_string(n++);
        test_server->add_setup_row("north", "PREF_S", name, c.value);
        // Without this reset a case would inherit options from the one before, and words of 0 or
        // missing words would show the wrong value.
        ASSERT_EQ(IuLoadDefaultSettings('S', "admin"), 0u) << KelErrMsg(); // options reset
        ASSERT_EQ(IuSetPref('S', name), 0u) << c.value << ": " << KelErrMsg();
        for (const auto& [option_name, value] : c.expected)
            EXPECT_EQ(option(option_name), value) << c.value << ": " << option_name;
    }
    test_server->add_setup_row("north", "PREF_P", "p", "any");
    EXPECT_EQ(IuSetPref('P', "p"), 0u); // printer preferences apply nothing here
    // The row exists, so error 24 comes from the device letter X and not from a missing
    // preference.
    test_server->add_setup_row("north", "PREF_X", "x", "S 1");
    EXPECT_EQ(KelErrNo(IuSetPref('X', "x")), 24);
}

TEST_F(DevicePrefsTest, ScannerPreferenceListWithCurrentAndFilters)
{
    test_server->add_setup_row("north", "PREF_S", "P1", "S 1 2 0 2 3");
    // This value stops after the display word, and the filled list leaves it out.
    test_server->add_setup_row("north", "PREF_S", "P2", "S 1");
    test_server->add_setup_row("north", "PREF_S", "P3", "S 1 1 0 unix 2 2 1 1 0 0 0 0 0 0 1 77");
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_SETUP, list, 1, -1, 0), 0u);
    ASSERT_EQ(IuFillScannerPref(list, 1, nullptr), 0u) << KelErrMsg();
    EXPECT_EQ(keys(list), (std::vector<std::string> {" (Current)", "P1", "P3"}));
    EXPECT_EQ(IuUseCurrentSettings(" (Current)"), 1);
    EXPECT_EQ(IuUseCurrentSettings(nullptr), 1);
    EXPECT_EQ(IuUseCurrentSettings("P1"), 0);
    // A new fill replaces the former content. PASSTHROUGH keeps the preference in the "unix"
    // layout, while "2 0" keeps P1, whose value "S 1 2 0 2 3" contains that text; the current
    // entry stays in both.
    ASSERT_EQ(IuFillScannerPref(list, 1, "PASSTHROUGH"), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::string> {" (Current)", "P3"}));
    ASSERT_EQ(IuFillScannerPref(list, 1, "2 0"), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::string> {" (Current)", "P1"}));
}

TEST_F(DevicePrefsTest, DistributionCabinetsNeedAllFourRights)
{
    test_server->cabinet("FULL");
    test_server->cabinet("PART");
    test_server->add_user("ann", "apple");
    test_server->grant("ann", "FULL", 0xF);
    // PART gets two of the four rights in the first mask and the other two in the second. Together
    // they make 0xF, but the cabinet is still left out of the list.
    test_server->grant("ann", "PART", 0x3, 0xC);
    std::string host = "127.0.0.1", product = "tests", user = "ann", password = "apple";
    // The fixture's login is given up and ann logs in, so that the list is drawn up from her
    // rights.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLogout, {WireSlot()}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_CABINETS, list, 0, -1, 0), 0u);
    ASSERT_EQ(IuFillDistCab(list), 0u) << KelErrMsg();
    std::int32_t count = 0;
    ASSERT_EQ(SpiListCount(list, count), 0u);
    ASSERT_EQ(count, 1);
    ICabinet cabinet;
    ASSERT_EQ(SpiListGetPos(list, 0, std::as_writable_bytes(std::span(&cabinet, 1))), 0u);
    EXPECT_EQ(cabinet.cabid.str(), "FULL");
}

TEST_F(DevicePrefsTest, DefaultDeviceSurvivesARestart)
{
    test_server->add_setup_row("north", "RESOURCE_P", "north!laser", "Laser");
    test_server->add_setup_row("north", "RESOURCE_P", "north!inkjet", "Inkjet");
    std::string device = "north!inkjet";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {'P', &device}), 0u) << KelErrMsg();
    // Selecting changes the device for the connection; saving is what carries it past the restart
    // below.
    ASSERT_EQ(IuSaveDefaultSettings('P', "admin"), 0u) << KelErrMsg();

    test_server->stop();
    ASSERT_EQ(test_server->start(), "");
    // The restarted server is another object and may have another port, so the pointer and the
    // environment are set again. The client's old handles are dropped before the new login.
    server = &test_server->server();
    zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
    server_handles_reset();
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(IuLoadDefaultSettings('P', "admin"), 0u) << KelErrMsg();
    std::string current;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetDevice, {'P', &current}), 0u);
    EXPECT_EQ(current, "north!inkjet");
}

TEST(ScannerPref, WordsByPosition)
{
    // Fourteen words: S, the display word, ten options at indexes 0 to 9, then the discard word
    // and the blank limit.
    const ScannerPref plain = parse_scanner_pref("S 1 2 0 2 3 0 0 0 0 0 0 1 45");
    EXPECT_FALSE(plain.server_layout);
    EXPECT_EQ(plain.display_on_scan, true);
    EXPECT_EQ(plain.options[0], 2);
    EXPECT_EQ(plain.options[9], 0);
    EXPECT_EQ(plain.discard_back_if_blank, true);
    EXPECT_EQ(plain.blank_limit, "45");
    // Eight option words fill indexes 0 to 7. What the text does not reach stays without a value,
    // which differs from a word of 0.
    const ScannerPref short_one = parse_scanner_pref("S 0 1 1 1 1 1 1 1 1");
    EXPECT_EQ(short_one.options[7], 1);
    EXPECT_FALSE(short_one.options[8].has_value());
    EXPECT_FALSE(short_one.discard_back_if_blank.has_value());
    EXPECT_FALSE(short_one.blank_limit.has_value());
    EXPECT_FALSE(parse_scanner_pref("").display_on_scan.has_value());
}

} // namespace
