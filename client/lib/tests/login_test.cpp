/*
 * Checks the login state, the idle time-out, the reading of key texts and the switch to a server.
 * User name, password, time-out and current cabinet are set by one call and read back by another,
 * so the order of lines within those tests matters. The idle and switch tests also run a test
 * server, because the idle time counts from real requests. The key text tests need no server and
 * mostly run tables of inputs through conversions and validators.
 */
#include "client_fixture.h"

#include "client/lib/tasutil/key_texts.h"

#include <gmock/gmock.h>

using namespace win;

namespace {

class LoginState : public ClientLibTest { };

TEST_F(LoginState, UserPasswordTimeoutAndCabinet)
{
    ::setenv("USER", "abcdefghijkl", 1);
    // The twelve letters from the environment are cut to eight.
    EXPECT_EQ(IloginGetUser(), "abcdefgh");
    ::setenv("USER", "zz", 1);
    // The name was remembered at the first read, so a later change of USER has no effect until the
    // null call below drops it and "zz" is picked up.
    EXPECT_EQ(IloginGetUser(), "abcdefgh");
    IloginSetUserPassword(nullptr, nullptr);
    EXPECT_EQ(IloginGetPassword(), "");
    EXPECT_EQ(IloginGetUser(), "zz");
    IloginSetUserPassword("anna", std::string(25, 'p').c_str());
    EXPECT_EQ(IloginGetUser(), "anna");
    // Of the 25 characters given, 20 are kept.
    EXPECT_EQ(IloginGetPassword(), std::string(20, 'p'));

    // The idle timer: a time-out of 0 only stops it.
    IloginSetTimeoutInMin(5);
    ISetTimeoutTimer(owner, 1);
    IloginSetTimeoutInMin(0);
    ISetTimeoutTimer(owner, 1);
    // KillTimer fails when there is no such timer, which shows that the call with time-out 0
    // removed the one started just before.
    EXPECT_FALSE(KillTimer(owner, idle_timer_id));
    IloginSetTimeoutInMin(5);
    ISetTimeoutTimer(owner, 1);
    EXPECT_TRUE(KillTimer(owner, idle_timer_id));

    struct Case {
        const char* name;
        char type;
        int optical;
    };
    // Types O and C count as optical and H does not. Without a name the cabinet is not optical,
    // even with type O.
    for (const Case c : {Case {"ARCH", 'O', 1}, Case {"CD", 'C', 1}, Case {"MAIN", 'H', 0}, Case {"", 'O', 0}}) {
        cab_t record {};
        record.cab_cabid = c.name;
        record.cab_flag = c.type;
        record.cab_path = "/data/cab"; // a full record: no read-back
        IuSetCurrentCab(&record);
        EXPECT_EQ(IuIsOpticalCab(), c.optical) << c.name;
        EXPECT_EQ(IuGetCabName(), c.name);
    }
    IuSetCurrentCab(nullptr);
    EXPECT_EQ(IuGetCabName(), "");
    EXPECT_EQ(IuIsOpticalCab(), 0);
}

class IdleTest : public ClientLibTest { };

// The time-out of 5 minutes is 300000 ticks of a millisecond, and reaching it exactly already
// counts as timed out.
TEST_F(IdleTest, ElapsedTimeCountsFromTheLastRequestAcrossACounterWrap)
{
    start_server();
    IloginSetTimeoutInMin(5);
    struct Case {
        std::uint32_t ended;
        std::uint32_t now_after;
        int timed_out;
    };
    // In the third row the 32-bit sum 0xFFFFF000 + 300000 wraps to 295904. Subtracting the start
    // in the same unsigned width still gives 300000, where a plain comparison of the two readings
    // would go wrong.
    const Case cases[] = {
        {1000000, 299000, 0},
        {1000000, 300000, 1},
        {0xFFFFF000u, 300000, 1}, // the counter wrapped past 2^32 meanwhile
        {0xFFFFF000u, 1000, 0},
    };
    ASSERT_EQ(login(), 0u);
    // A harmless request whose only purpose is to mark the moment of the last activity.
    auto request = [] {
        std::string name = "KELBASE_HOST";
        std::optional<std::string> value;
        return api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &value});
    };
    for (const Case& c : cases) {
        // The clock is fixed before the request, so that the request ends at exactly c.ended; only
        // then is it moved on.
        sys::tick_count_fix(c.ended);
        ASSERT_EQ(request(), 0u);
        sys::tick_count_fix(c.ended + c.now_after);
        EXPECT_EQ(IIsTimedOut(), c.timed_out) << c.ended << "+" << c.now_after;
    }
    // While a request runs the client is never idle.
    bool asked = false;
    // The trap runs while the request is still waiting for its answer. It pushes the clock far
    // ahead, and the client must still not count as timed out.
    KelInitTrap([&](ErrorWord, std::string&) {
        sys::tick_count_fix(0x7FFFFFFF);
        asked = true;
        EXPECT_EQ(IIsTimedOut(), 0);
        return word(251);
    });
    // Scripted only after the table has run, so the requests above are answered without a trap.
    server->script(SvrGetEnv, kelsvr::RequestScript {{{word(251), "working"}}, {}, {}});
    request();
    // Without this check, a trap that was never called would let the expectation inside it go
    // unnoticed.
    EXPECT_TRUE(asked);
}

TEST(KeyTexts, ConversionsReadEachFieldWithinItsWidth)
{
    struct CabCase {
        std::string text;
        std::string name;
        int sequence;
    };
    // A dot or a blank separates name and number, and a missing number gives 0. The 20-letter name
    // is cut to 14; the letters left over stand where the number was expected, so the 4 is not
    // reached and the sequence stays 0.
    for (const CabCase& c : {CabCase {"MAIN.3", "MAIN", 3}, CabCase {"MAIN 3", "MAIN", 3}, CabCase {"MAIN", "MAIN", 0},
             CabCase {"MAIN.2   ", "MAIN", 2}, CabCase {"ABCDEFGHIJKLMNOPQRST.4", "ABCDEFGHIJKLMN", 0},
             CabCase {"", "", 0}}) {
        std::string text = c.text;
        cab_t cabinet;
        IuStrToCAB(&text, cabinet);
        EXPECT_EQ(cabinet.cab_cabid.str(), c.name) << c.text;
        EXPECT_EQ(cabinet.cab_cabno, c.sequence) << c.text;
    }
    std::string page_text = "INV00042.2 7";
    image_t page;
    IuStrToKEL(&page_text, page);
    EXPECT_EQ(page.image_docid.str(), "INV00042");
    EXPECT_EQ(page.image_docseq, 2);
    EXPECT_EQ(page.image_page, 7);

    std::string long_id = std::string(20, 'D') + ".5 more";
    doc_t document;
    IuStrToDOC(&long_id, document);
    EXPECT_EQ(document.doc_docid.str(), std::string(14, 'D'));
    IDocument object;
    IuStrToIDocument(&long_id, object);
    EXPECT_EQ(object.docid.str(), std::string(14, 'D'));
    fol_t folder;
    std::string folder_text = "F1.9";
    IuStrToFOL(&folder_text, folder);
    EXPECT_EQ(folder.fol_folid.str(), "F1");
    EXPECT_EQ(folder.fol_folseq, 9);

    // The class takes ten characters, "PAYROLL-01", and the rest of that word is skipped rather
    // than spilling into the key. The same text then fills a key of 69 characters in one record
    // and 14 in the other; the result is 2 with both fields filled.
    std::string volume_text = "PAYROLL-012BXX " + std::string(90, 'k');
    abva_t volume;
    EXPECT_EQ(IuStrToABVA(&volume_text, volume), 2);
    EXPECT_EQ(volume.abva_class.str(), "PAYROLL-01");
    EXPECT_EQ(volume.abva_key.str(), std::string(69, 'k'));
    abv_t short_volume;
    EXPECT_EQ(IuStrToABV(&volume_text, short_volume), 2);
    EXPECT_EQ(short_volume.abv_key.str(), std::string(14, 'k'));
}

TEST(KeyTexts, ResourcePermissionsAndValidators)
{
    env_overlay_reset();
    zun_putenv("KELBASE_HOST=north");
    struct Res {
        char device_class;
        const char* text;
        std::string label;
    };
    // Host and name are split at the exclamation mark, and a third part is dropped. A text without
    // a mark is returned as it stands, except for class N, which gives an empty label.
    for (const Res& r : {Res {'P', "srv1!LaserJet", "LaserJet on srv1"}, Res {'F', "!fax1", ""},
             Res {'F', "hostless", "hostless"}, Res {'R', "", ""}, Res {'P', "LaserJet", "LaserJet"},
             Res {'N', "srv2", ""}, Res {'R', "srv2", "srv2"}, Res {'O', "jb!VOL1!x", "VOL1 on jb"}}) {
        EXPECT_EQ(IuResToStr(r.device_class, r.text), r.label) << r.device_class << r.text;
    }
    // This test has no fixture to clean up after it, so the host setting must be removed here.
    env_overlay_reset();

    // The bits are 1 for read, 2 for add, 4 for delete and 8 for update. Without the read bit the
    // rest is worthless: 14 is Deny. 9 is 8 + 1, update only, and 13 lacks just the 2, so add is
    // denied.
    const std::pair<int, const char*> words[] = {{0, "Deny"}, {14, "Deny"}, {1, "R/O"}, {9, "Upd Only"},
        {3, "Add Only"}, {5, "Del Only"}, {13, "Add Deny"}, {11, "Del Deny"}, {7, "Upd Deny"}, {15, "R/W"}};
    for (const auto& [bits, text] : words)
        EXPECT_EQ(IuPermToStr(bits), text) << bits;

    struct Valid {
        int (*check)(const char*);
        const char* text;
        int valid;
    };
    // The number after the dot is judged by its value: 10000 is too large, while a long run of
    // zeros before a 9 passes. A doubled dot is accepted before the @ but not after it, and there
    // must be exactly one @.
    const Valid rows[] = {
        {IuValidID, "A-1_~z", 1}, {IuValidID, "", 1}, {IuValidID, "a b", 0}, {IuValidID, nullptr, 0},
        {IuValidCustomID, "A1.9999", 1}, {IuValidCustomID, "A1.10000", 0}, {IuValidCustomID, "1A", 0},
        {IuValidCustomID, "ABCDEFGHIJKLMNO", 0}, {IuValidCustomID, "A1.9x", 0},
        {IuValidCustomID, "A1.000000000000000000009", 1},
        {IuValidFaxID, "(555)123-45,6", 1}, {IuValidFaxID, "555 1234", 0},
        {IuValidEmailPattern, "ann.lee@mail.example.com", 1}, {IuValidEmailPattern, "ann..lee@example.com", 1},
        {IuValidEmailPattern, "ann@example..com", 0}, {IuValidEmailPattern, "a@b@c", 0},
        {IuValidEmailPattern, "ann.example.com", 0}, {IuValidEmailPattern, nullptr, 0},
    };
    for (const Valid& row : rows)
        EXPECT_EQ(row.check(row.text), row.valid) << (row.text ? row.text : "null");
}

class ServerSwitch : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        ::setenv("USER", "admin", 1);
    }
};

TEST_F(ServerSwitch, BaseLoginOnceAndDefaultCabinets)
{
    zun_putenv("KELBASE_HOST=127.0.0.1");
    // A scripted 21 on the base login counts as success.
    server->script(SvrLogin, kelsvr::RequestScript {{}, kelsvr::error_word(21), {}});
    EXPECT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);
    EXPECT_EQ(switch_host().name, "127.0.0.1");
    // The second call sends nothing: a stopped server would fail any request.
    server->stop();
    EXPECT_EQ(IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0), 0u);

    zun_putenv("KELCAB=MAIN.2");
    cab_t cabinet;
    // The server is stopped by now, so the cabinet has to come from the environment text alone.
    EXPECT_EQ(IuDefaultCab(cabinet, "admin"), 0u);
    EXPECT_EQ(cabinet.cab_cabid.str(), "MAIN");
    EXPECT_EQ(cabinet.cab_cabno, 2);
}

TEST_F(ServerSwitch, UnresolvableHostsGiveError19WithTheirTexts)
{
    // The top-level name "invalid" is reserved and does not resolve, so the test does not depend
    // on the network it runs in.
    zun_putenv("KELBASE_HOST=no-such-host.invalid");
    const ErrorWord error = IuSwitchSvr(nullptr, "tests", "admin", "sesame", 0);
    // The base login itself cannot connect to an unknown name.
    EXPECT_EQ(KelErrNo(error), 19);
    EXPECT_EQ(switch_host().address, 0u);
}

} // namespace
