#include "client_fixture.h"

#include "api/core/wire/password_scramble.h"
#include "base/profile_folders.h"
#include "client/lib/taswcf/password_policy.h"
#include "client/lib/taswcf/policy_account.h"
#include "client/lib/taswcf/taswcf_ids.h"

#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace win;

namespace {

// The number is the year times 1000 plus the day of the year: 31 + 28 + 31 + 10 gives day 100.
constexpr KelDate today = 2026100; // 10 April 2026
// In order: lifetime 90 days, warning 10 days ahead, at least 8 characters, a digit required, 3
// remembered passwords, lock at 5 failed logins, lock after 30 days of inactivity. Many expected
// values below follow from these numbers.
constexpr const char* full_policy = "90:10:8:1:3:5:30";

// Gives the date in the form the expiry rows hold, so expiry_in(5) is "2026105". A negative count
// gives a date already past.
std::string expiry_in(int days)
{
    return KelDateToStr(KelAddToDate(today, days), "YYYYJJJ");
}

TEST(PasswordPolicyValue, SevenFieldsWithEmptyOnesSkipped)
{
    struct Case {
        const char* value;
        PasswordPolicy expected;
    };
    // An empty field takes no position, so "::30::-4: 7x:+2" fills lifetime, warning, length and
    // digit with 30, -4, 7 and 2. A field without a number does take its position, as 0. Leading
    // blanks and trailing letters are tolerated, values beyond the range of int are clamped to its
    // ends, missing fields stay 0 and an eighth field is ignored.
    const Case cases[] = {
        {"90:10:8:1:3:5:30", {90, 10, 8, 1, 3, 5, 30}},
        {"::30::-4: 7x:+2", {30, -4, 7, 2, 0, 0, 0}},
        {"", {}},
        {"abc:5", {0, 5, 0, 0, 0, 0, 0}},
        {"99999999999:-99999999999", {2147483647, -2147483647 - 1, 0, 0, 0, 0, 0}},
        {"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        const PasswordPolicy p = password_policy_of(c.value);
        const PasswordPolicy& e = c.expected;
        EXPECT_EQ(std::vector<int>({p.lifetime, p.warning, p.minimum_length, p.digit_required, p.history_depth,
                      p.failed_login_limit, p.inactivity}),
            std::vector<int>({e.lifetime, e.warning, e.minimum_length, e.digit_required, e.history_depth,
                e.failed_login_limit, e.inactivity}))
            << c.value;
    }
    abva_t record;
    record.abva_value = full_policy;
    int lifetime = 0, warning = 0, minimum = 0, digit = 0, depth = 0, failures = 0, inactivity = 0;
    TasParsePasswdOpts(record, &lifetime, &warning, &minimum, &digit, &depth, &failures, &inactivity);
    EXPECT_EQ(std::vector<int>({lifetime, warning, minimum, digit, depth, failures, inactivity}),
        std::vector<int>({90, 10, 8, 1, 3, 5, 30}));
    // A caller may pass null for the limits it doesn't want; here just the minimum length is asked
    // for.
    TasParsePasswdOpts(record, nullptr, nullptr, &minimum, nullptr, nullptr, nullptr, nullptr);
    // Writing a parsed policy out again must give the same text, since merged group policies are
    // handed on as such a value.
    EXPECT_EQ(password_policy_text(password_policy_of(full_policy)), full_policy);
}

// The stand-in serving north with the policy account "keeper" (password "gate"), the users
// ann ("apple", in group clerks) and bob ("pear"); the client's policy account settings file
// in a profile folder of the test's own; today fixed.
class PasswordPolicyTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        // The variable is set before the reset, so that the folders looked up from here on lie in
        // the test's own directory. write_account() further down depends on this.
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        profile_folders_reset();
        dates_fix_clock(today, 9 * 3600);
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "PolicyAccount=keeper\n");
        ASSERT_EQ(test_server->start(), "");
        server = &test_server->server();
        // The port is read only after start() has succeeded, and must be in the environment before
        // the client first connects.
        zun_putenv("KELSVR_PORT=" + std::to_string(server->port()));
        test_server->add_user("keeper", "gate");
        test_server->add_user("ann", "apple", "clerks");
        test_server->add_user("bob", "pear");
        write_account("[Policy Account]\nUser=keeper\nPassword=gate\n");
        // Sets the user and password the client holds for the login; TasCheckPasswdOpts() is not
        // passed a password and tries this one.
        IloginSetUserPassword("ann", "apple");
    }
    void TearDown() override
    {
        ClientLibTest::TearDown();
        profile_folders_reset();
    }

    std::string account_path() const { return KelGetINIPathAppend(2, policy_account_file).value_or(""); }

    void write_account(const std::string& text, mode_t mode = 0600)
    {
        const std::string path = account_path();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the mode is set. The mode is set on each call because truncating an existing file
        // keeps its old mode.
        std::ofstream(path, std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }

    // Sends the bare login request, so none of the client's policy checks run. The strings are
    // taken by value because the request wants the addresses of modifiable strings.
    static ErrorWord login_as(std::string user, std::string password)
    {
        std::string host = "127.0.0.1", product = "tests";
        return api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0});
    }
    static ErrorWord logout()
    {
        std::string host = "127.0.0.1";
        return api_send(KelGetServerKel(), SvrLogout, {&host});
    }

    // Writes past the server's permission checks, so no login is needed. A row with the same name
    // and key is replaced. The second value depends on the row: the time a password was
    // remembered, the mark that forces a change, or the date of the last good login.
    void row(const std::string& name, const std::string& key, const std::string& value,
        const std::string& value2 = {})
    {
        test_server->add_setup_row("north", name, key, value, value2);
    }
    // The server's rows of the name: key -> value, value2.
    std::map<std::string, std::pair<std::string, std::string>> rows(const std::string& name)
    {
        // The map sorts by key, so the numbered history records come out with the newest, 00000,
        // first.
        std::map<std::string, std::pair<std::string, std::string>> found;
        // The tables are read under the server's lock, as the server may be handling requests at
        // the same time. The result is a copy that stays valid after the lock is released.
        test_server->locked([&] {
            for (const abva_t& r : test_server->host("north").tables->setup_rows(name))
                found[r.abva_key.str()] = {r.abva_value.str(), r.abva_value2.str()};
        });
        return found;
    }
    void join(const std::string& user, const std::string& group)
    {
        test_server->locked([&] {
            ssusrg_t member;
            member.ssusrg_userid = user;
            member.ssusrg_group = group;
            test_server->host("north").tables->store_membership(member);
        });
    }
    // Counts attempts, failed ones included, so 0 proves that no password was sent for the user.
    int logins_as(const std::string& user) const
    {
        int count = 0;
        for (const kelsvr::TracedRequest& entry : server->trace().entries())
            count += entry.request == SvrLogin && entry.user == user;
        return count;
    }
    // Builds the record in memory only. Functions that take the policy as an argument can then be
    // tested without a policy row on the server.
    static abva_t policy_record(const std::string& value)
    {
        abva_t record;
        record.abva_class = "SSPASSOPT";
        record.abva_key = "S";
        record.abva_value = value;
        return record;
    }
    // At least one box must have been shown before; on an empty list the reference would be
    // invalid.
    const MessageBoxRecord& last_box() const { return ui.message_boxes().back(); }
};

TEST_F(PasswordPolicyTest, PolicyOfAUserFromOwnGroupsOrSystem)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    abva_t policy;
    EXPECT_EQ(TasGetPasswordSettings("ann", policy), 0);
    // 105 is the number for a record that was not found; a missing expiry record gives it too.
    EXPECT_EQ(TasFindUsrgPasswdOpts("ann", policy), 105);

    // The row "S" is the system-wide policy, used while neither the user nor a group has one.
    row("SSPASSOPT", "S", "1:1:1:1:1:1:1");
    ASSERT_EQ(TasGetPasswordSettings("ann", policy), 1);
    EXPECT_EQ(policy.abva_key.view(), "S");

    // Two groups: the more lenient of each limit, the warning days with the longer lifetime.
    join("ann", "tellers");
    row("SSPASSOPT", "G:clerks", "30:5:10:1:4:3:10");
    // Every limit of the tellers is the more lenient one here, including the shorter minimum
    // length and the smaller history depth, so the merged value equals their row.
    row("SSPASSOPT", "G:tellers", "60:12:6:0:2:5:20");
    ASSERT_EQ(TasFindUsrgPasswdOpts("ann", policy), 0);
    EXPECT_EQ(policy.abva_class.view(), "SSPASSOPT");
    EXPECT_EQ(policy.abva_key.view(), "G:tellers");
    EXPECT_EQ(policy.abva_value.view(), "60:12:6:0:2:5:20");
    // Now the result is mixed: 30 days from the clerks and with it their 5 warning days, though
    // the tellers have 12. Length 10 also comes from the clerks; history 1, failures 5 and
    // inactivity 20 come from the tellers.
    row("SSPASSOPT", "G:tellers", "20:12:12:1:1:5:20");
    ASSERT_EQ(TasGetPasswordSettings("ann", policy), 1);
    EXPECT_EQ(policy.abva_value.view(), "30:5:10:1:1:5:20");

    // The user's own row is taken whole, without merging in the stricter or looser limits of the
    // groups.
    row("SSPASSOPT", "U:ann", full_policy);
    ASSERT_EQ(TasGetPasswordSettings("ann", policy), 1);
    EXPECT_EQ(policy.abva_value.view(), full_policy);
    EXPECT_EQ(TasCheckUser("ann"), 1);
    EXPECT_EQ(TasCheckUser("nobody"), 0);
}

TEST_F(PasswordPolicyTest, ComplianceLengthBeforeDigitThenHistory)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    row("SSPASSHIST", "ann:00000", KelEncrypt("used1234"), "04/01/2026 10:00:00");
    // The key starts with "ann" as well, so a search by user name must include the colon or it
    // would pick up this record.
    row("SSPASSHIST", "anna:00000", KelEncrypt("other123"), "04/01/2026 10:00:00");
    const abva_t policy = policy_record(full_policy);
    EXPECT_EQ(TasCheckPasswordCompliance("ann", "abcdefg", policy), 1); // 7 under 8, no digit either
    EXPECT_EQ(TasCheckPasswordCompliance("ann", "abcdefgh", policy), 2);
    EXPECT_EQ(TasCheckPasswordCompliance("ann", "used1234", policy), 3);
    EXPECT_EQ(TasCheckPasswordCompliance("ann", "other123", policy), 0); // another user's
    // A 0 switches the rule off, so even three letters without a digit pass.
    EXPECT_EQ(TasCheckPasswordCompliance("ann", "abc", policy_record("0:0:0:0:0:0:0")), 0);
}

TEST_F(PasswordPolicyTest, HistoryShiftsTrimsAndSetsTheExpiry)
{
    struct Case {
        int existing;
        int depth;
        std::vector<std::string> expected; // values by key order after remembering "new"
    };
    // The new value takes slot 0 and the older ones move up by one. With 5 records and depth 2,
    // old0 moves to slot 1 and the other four go. Depth 0 remembers nothing and also removes what
    // was there.
    const Case cases[] = {
        {0, 3, {"new"}},
        {0, 0, {}},
        {1, 3, {"new", "old0"}},
        {3, 3, {"new", "old0", "old1"}},
        {5, 2, {"new", "old0"}},
        {2, 0, {}},
    };
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    for (const Case& c : cases) {
        // Clears the records left by the previous case. rows() returns a copy, so deleting on the
        // server doesn't disturb the loop.
        for (const auto& [key, values] : rows("SSPASSHIST")) {
            abva_t gone;
            gone.abva_class = "SSPASSHIST";
            gone.abva_key = key;
            ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10000, &gone}), 0u);
        }
        for (int i = 0; i < c.existing; ++i)
            row("SSPASSHIST", "ann:0000" + std::to_string(i), "old" + std::to_string(i), "01/01/2026 08:00:00");
        // Starts from an expiry in the past with a forced change, so the check at the end of the
        // loop shows that both the date and the mark are replaced.
        row("SSPASSEXP", "ann", "2026001", "force");
        const std::string policy = "45:0:0:0:" + std::to_string(c.depth) + ":0:0";
        ASSERT_EQ(TasAddToPasswordHistory("ann", "new", policy_record(policy)), 0u) << policy;
        std::vector<std::string> values;
        for (const auto& [key, value] : rows("SSPASSHIST")) {
            // The number of values collected so far is the slot expected next, so a gap in the
            // numbering fails here.
            EXPECT_EQ(key, "ann:0000" + std::to_string(values.size()));
            values.push_back(value.first);
        }
        EXPECT_EQ(values, c.expected) << c.existing << " records, depth " << c.depth;
        if (!values.empty()) {
            // The time is the fixed clock's 9 * 3600 seconds, 09:00:00.
            EXPECT_EQ(rows("SSPASSHIST")["ann:00000"].second, "04/10/2026 09:00:00");
        }
        EXPECT_EQ(rows("SSPASSEXP")["ann"], std::make_pair(expiry_in(45), std::string()));
    }
}

TEST_F(PasswordPolicyTest, HistoryTrimmingStopsAtAFailingDelete)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    for (int i = 0; i < 4; ++i)
        row("SSPASSHIST", "ann:0000" + std::to_string(i), "old" + std::to_string(i));
    // With depth 1 and four records, several have to go. The first delete is refused with 107; the
    // function must return that error and send no second delete, and the count of four shows that
    // no record was added or removed.
    kelsvr::RequestScript refuse;
    refuse.error = word(107);
    server->script(SvrRecDelete, refuse);
    // Cleared so that the count below covers only the call under test.
    server->trace().clear();
    EXPECT_EQ(KelErrNo(TasAddToPasswordHistory("ann", "new", policy_record("45:0:0:0:1:0:0"))), 107);
    EXPECT_EQ(server->trace().count(SvrRecDelete), 1);
    EXPECT_EQ(rows("SSPASSHIST").size(), 4u);
}

TEST_F(PasswordPolicyTest, LockoutCountDateAndInactivity)
{
    // Logged in as admin because the rows belong to another user; the server refuses such writes
    // from an ordinary user with 40.
    ASSERT_EQ(login_as("admin", "sesame"), 0u);
    const abva_t policy = policy_record(full_policy);
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy), 0);
    // The first failure creates the row with count 1 and no date, since there has been no good
    // login yet.
    ASSERT_EQ(TasBumpLockoutInfo("ann"), 0u);
    EXPECT_EQ(rows("SSLOCKOUT")["ann"], std::make_pair(std::string("1"), std::string()));
    ASSERT_EQ(TasResetLockoutInfo("ann"), 0u);
    EXPECT_EQ(rows("SSLOCKOUT")["ann"], std::make_pair(std::string("0"), std::string("04/10/2026")));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(TasBumpLockoutInfo("ann"), 0u);
    // Counting failures leaves the date of the last good login as it was, which the inactivity
    // rule needs.
    EXPECT_EQ(rows("SSLOCKOUT")["ann"], std::make_pair(std::string("4"), std::string("04/10/2026")));
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy), 0);
    ASSERT_EQ(TasBumpLockoutInfo("ann"), 0u);
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy), 1); // 5 of 5
    // A failure limit of 0 never locks, whatever the count.
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy_record("90:10:8:1:3:0:30")), 0);

    // Inactivity: 30 days after the last good login the account locks.
    row("SSLOCKOUT", "ann", "0", KelDateToStr(KelSubtractFromDate(today, 29), "MM/DD/YYYY"));
    // Day 29 is still allowed and day 30 locks: the limit is reached, not exceeded, as with the 5
    // failures above.
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy), 0);
    row("SSLOCKOUT", "ann", "0", KelDateToStr(KelSubtractFromDate(today, 30), "MM/DD/YYYY"));
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy), 1);
    EXPECT_EQ(TasCheckLockoutInfo("ann", policy_record("90:10:8:1:3:5:0")), 0);
}

TEST_F(PasswordPolicyTest, ExpiryIsBroughtForwardNeverPostponed)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    EXPECT_EQ(KelErrNo(TasUpdatePasswdExp("ann")), 105); // no policy
    // The expiry becomes the earlier of the stored date and today plus the lifetime. With 30 days,
    // a stored date 10 days ahead stays and one 90 days ahead is pulled in to 30.
    row("SSPASSOPT", "S", "30:0:0:0:0:0:0");
    ASSERT_EQ(TasUpdatePasswdExp("ann"), 0u);
    EXPECT_EQ(rows("SSPASSEXP")["ann"].first, expiry_in(30)); // added
    row("SSPASSEXP", "ann", expiry_in(10));
    ASSERT_EQ(TasUpdatePasswdExp("ann"), 0u);
    EXPECT_EQ(rows("SSPASSEXP")["ann"].first, expiry_in(10)); // not postponed
    row("SSPASSEXP", "ann", expiry_in(90));
    ASSERT_EQ(TasUpdatePasswdExp("ann"), 0u);
    EXPECT_EQ(rows("SSPASSEXP")["ann"].first, expiry_in(30)); // brought forward
}

TEST_F(PasswordPolicyTest, LockedAccountIsRefusedWithoutTryingThePassword)
{
    row("SSPASSOPT", "S", full_policy);
    // The last good login is 9 days back, well within the 30 days, so the lock comes from the
    // count of 5 alone.
    row("SSLOCKOUT", "ann", "5", "04/01/2026");
    ui.answer_message_box(IDOK);
    abva_t policy;
    EXPECT_EQ(KelErrNo(TasCheckPasswdOpts(owner, "127.0.0.1", "ann", &policy)), 78);
    EXPECT_EQ(KelErrLoc().line, 450);
    // The policy is handed to the caller even though the login is refused.
    EXPECT_EQ(policy.abva_value.view(), full_policy);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(last_box().request.text, "User account is locked.");
    EXPECT_EQ(last_box().request.caption, "Error");
    EXPECT_EQ(last_box().request.type, MB_OK | MB_ICONSTOP);
    // The single login is the policy account's, needed to read the rows; the check ends before the
    // user's own password would be tried.
    EXPECT_EQ(server->trace().count(SvrLogin), 1);
    EXPECT_EQ(logins_as("keeper"), 1);
    EXPECT_EQ(logins_as("ann"), 0);
}

TEST_F(PasswordPolicyTest, WrongPasswordIsCountedAndAGoodOneResets)
{
    row("SSPASSOPT", "S", full_policy);
    // 60 days ahead lies outside the 10 warning days, so the good login below opens no box.
    row("SSPASSEXP", "ann", expiry_in(60));
    IloginSetUserPassword("ann", "wrong");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(KelErrNo(TasCheckPasswdOpts(owner, "127.0.0.1", "ann", nullptr)), 78);
    EXPECT_EQ(last_box().request.caption, "Unable to validate password.");
    EXPECT_EQ(last_box().request.type, MB_OK | MB_ICONSTOP);
    EXPECT_EQ(rows("SSLOCKOUT")["ann"], std::make_pair(std::string("1"), std::string()));

    IloginSetUserPassword("ann", "apple");
    EXPECT_EQ(TasCheckPasswdOpts(owner, "127.0.0.1", "ann", nullptr), 0u);
    // Still the one box from the failed attempt.
    EXPECT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(rows("SSLOCKOUT")["ann"], std::make_pair(std::string("0"), std::string("04/10/2026")));
    // Every login of the check was ended again.
    int logins = 0;
    for (const kelsvr::TracedRequest& entry : server->trace().entries())
        logins += entry.request == SvrLogin && entry.error == 0;
    // Only successful logins are counted, since a refused one opens nothing that would need a
    // logout.
    EXPECT_EQ(logins, server->trace().count(SvrLogout));
    // An empty user name is refused before anything is looked up.
    EXPECT_EQ(KelErrNo(TasCheckPasswdOpts(owner, "127.0.0.1", "", nullptr)), 1);
    EXPECT_EQ(KelErrLoc().line, 425);
    EXPECT_EQ(log_text().find("gate"), std::string::npos);
    EXPECT_EQ(log_text().find("apple"), std::string::npos);
}

TEST_F(PasswordPolicyTest, ExpiryWarningAndDemandToChange)
{
    struct Case {
        std::string expiry;
        std::string forced;
        const char* policy;
        const char* text; // nullptr: no box
        ErrorWord result;
    };
    const char* expired = "Your password has expired.\nDo you want to change your password now?";
    // 5 days and 1 day fall within the 10 warning days, 11 do not, and 0 warning days means no
    // notice. The day of expiry itself already counts as expired. With lifetime 0 the date is
    // ignored, but the mark "yes" still demands a change.
    const Case cases[] = {
        {expiry_in(5), "", full_policy,
            "Your password will expire in 5 days.\n\nDo you want to change your password now?", 0},
        {expiry_in(1), "", full_policy,
            "Your password will expire in 1 day.\n\nDo you want to change your password now?", 0},
        {expiry_in(11), "", full_policy, nullptr, 0},
        {expiry_in(5), "", "90:0:8:1:3:5:30", nullptr, 0},
        {expiry_in(0), "", full_policy, expired, 252},
        {expiry_in(30), "yes", full_policy, expired, 252},
        {expiry_in(-3), "", "0:10:8:1:3:5:30", nullptr, 0},
        {expiry_in(-3), "yes", "0:10:8:1:3:5:30", expired, 252},
    };
    for (const Case& c : cases) {
        row("SSPASSOPT", "S", c.policy);
        row("SSPASSEXP", "ann", c.expiry, c.forced);
        const std::size_t boxes = ui.message_boxes().size();
        if (c.text)
            ui.answer_message_box(IDNO);
        // Answering no to a mere warning lets the login go on with 0; answering no to an expired
        // or forced password ends it with 252.
        EXPECT_EQ(TasCheckPasswdOpts(owner, "127.0.0.1", "ann", nullptr), c.result) << c.expiry << c.policy;
        ASSERT_EQ(ui.message_boxes().size(), boxes + (c.text ? 1 : 0)) << c.expiry << c.policy;
        if (!c.text)
            continue;
        EXPECT_EQ(last_box().request.text, c.text);
        EXPECT_EQ(last_box().request.type, MB_YESNO | MB_ICONINFORMATION);
        EXPECT_EQ(last_box().request.caption,
            c.result == 0 ? "Kelora(tm) Password Notice" : "Password Notice");
    }
    // Without an expiry record the read's error refuses the login.
    ASSERT_EQ(login_as("admin", "sesame"), 0u);
    abva_t gone;
    gone.abva_class = "SSPASSEXP";
    gone.abva_key = "ann";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10000, &gone}), 0u);
    // The admin login served only to delete the record; it is ended so that the check starts
    // without a connection.
    ASSERT_EQ(logout(), 0u);
    EXPECT_EQ(KelErrNo(TasCheckPasswdOpts(owner, "127.0.0.1", "ann", nullptr)), 105);
}

TEST_F(PasswordPolicyTest, WithoutABaseHostTheOpenConnectionServes)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    abva_t policy;
    EXPECT_EQ(TasCheckPasswdOpts(owner, nullptr, "ann", &policy), 0u); // no policy: nothing enforced
    EXPECT_TRUE(rows("SSLOCKOUT").empty());
    row("SSPASSOPT", "S", full_policy);
    row("SSPASSEXP", "ann", expiry_in(40), "yes");
    ui.answer_message_box(IDNO);
    EXPECT_EQ(TasCheckPasswdOpts(owner, nullptr, "ann", &policy), 252u);
    EXPECT_EQ(policy.abva_value.view(), full_policy);
    // The good login is recorded even though the demand to change was declined.
    EXPECT_EQ(rows("SSLOCKOUT")["ann"], std::make_pair(std::string("0"), std::string("04/10/2026")));
    // The one login is the test's own at the top: without a host, neither the policy account nor
    // the user is logged in again.
    EXPECT_EQ(server->trace().count(SvrLogin), 1);
}

TEST_F(PasswordPolicyTest, PolicyAccountSettingsMustBePrivateAndComplete)
{
    row("SSPASSOPT", "S", full_policy);
    struct Case {
        std::string text;
        mode_t mode;
        const char* says;
    };
    // The first two files are refused by the client itself with 45. Without a user name the client
    // tries root, which the server doesn't know, so that refusal is the server's 78.
    const Case cases[] = {
        {"[Policy Account]\nUser=keeper\nPassword=gate\n", 0644, "other users have access to it"},
        {"[Policy Account]\nUser=keeper\n", 0600, "has no password"},
        {"[Policy Account]\nPassword=gate\n", 0600, nullptr}, // root: no such user
    };
    for (const Case& c : cases) {
        write_account(c.text, c.mode);
        ui.answer_message_box(IDOK);
        const ErrorWord result = TasCheckPasswdOpts(owner, "127.0.0.1", "ann", nullptr);
        EXPECT_EQ(KelErrNo(result), c.says ? 45 : 78);
        EXPECT_EQ(last_box().request.caption, "Unable to connect to KELBASE_HOST.");
        EXPECT_EQ(last_box().request.type, MB_OK | MB_ICONSTOP);
        if (c.says) {
            EXPECT_NE(last_box().request.text.find(c.says), std::string::npos) << last_box().request.text;
            EXPECT_NE(last_box().request.text.find(account_path()), std::string::npos);
        }
        // The box may name the file, but must not show the password in it.
        EXPECT_EQ(last_box().request.text.find("gate"), std::string::npos);
    }
    std::filesystem::remove(account_path());
    const PolicyAccount missing = read_policy_account();
    EXPECT_NE(missing.refusal.find("cannot be opened"), std::string::npos);
    EXPECT_EQ(server->trace().count(SvrLogin), 1); // only the root attempt reached the server
}

// The "Change Password" dialog of the logged-in user ann.
class ChangePasswordTest : public PasswordPolicyTest {
protected:
    void SetUp() override
    {
        PasswordPolicyTest::SetUp();
        row("SSPASSOPT", "U:ann", full_policy);
        row("SSPASSHIST", "ann:00000", KelEncrypt("used1234"), "01/01/2026 08:00:00");
        // The dialog works for the logged-in user, so this login must come before
        // TasUserChangePassword().
        ASSERT_EQ(login_as("ann", "apple"), 0u);
    }
    HWND dialog() const { return ui.dialog("DIALOG_USERPASSWD"); }
    // Must run as a queued step while the dialog is open. The answer to the box is queued before
    // the click on OK, because that click opens it.
    void fill(const char* old_password, const char* new_password, const char* again)
    {
        ui.type(dialog(), IDC_USERPW_OLD, old_password);
        ui.type(dialog(), IDC_USERPW_NEW, new_password);
        ui.type(dialog(), IDC_USERPW_AGAIN, again);
        ui.answer_message_box(IDOK);
        ui.click(dialog(), IDOK);
    }
};

TEST_F(ChangePasswordTest, EachRefusalKeepsTheDialogAndClearsItsFields)
{
    struct Case {
        const char* old_password;
        const char* new_password;
        const char* again;
        const char* text;
        const char* caption;
        bool old_cleared; // else the new fields are
    };
    // Each row breaks one rule and meets those checked before it: "fresh12" has a digit but 7
    // characters, "freshest" has 8 but no digit, and "apple1234" would pass both and fails only
    // for being the old password.
    const Case cases[] = {
        {"apple", "fresh123", "fresh124", "New passwords don't match.  Please type them in again.", "Error", false},
        {"apple1234", "apple1234", "apple1234", "New and old passwords cannot be the same.\nPlease type them in again.",
            "Error", false},
        {"apple", "fresh12", "fresh12", "Password is too short.", "Change Password", false},
        {"apple", "freshest", "freshest", "Password requires at least one numeric character.", "Change Password",
            false},
        {"apple", "used1234", "used1234", "Password has been used. ", "Change Password", false},
        {"pear", "fresh123", "fresh123", "Incorrect old password.  Please type it in again.", "Error", true},
    };
    for (const Case& c : cases) {
        // TasUserChangePassword() doesn't return while the dialog is open, so both steps are
        // queued first. One fills in and submits; the other looks at the dialog after the refusal
        // and cancels it, which lets the call return with 252.
        ui.then([&] {
            EXPECT_EQ(GetWindowText(dialog()), "Change Password");
            EXPECT_EQ(ui.text(dialog(), IDC_USERPW_USER), "ann");
            fill(c.old_password, c.new_password, c.again);
        });
        ui.then([&] {
            EXPECT_EQ(last_box().request.text, c.text);
            EXPECT_EQ(last_box().request.caption, c.caption);
            EXPECT_EQ(last_box().request.type, MB_OK | MB_ICONEXCLAMATION);
            EXPECT_EQ(ui.text(dialog(), IDC_USERPW_OLD), c.old_cleared ? "" : c.old_password);
            EXPECT_EQ(ui.text(dialog(), IDC_USERPW_NEW), c.old_cleared ? c.new_password : "");
            EXPECT_EQ(ui.text(dialog(), IDC_USERPW_AGAIN), c.old_cleared ? c.again : "");
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.old_cleared ? IDC_USERPW_OLD : IDC_USERPW_NEW);
            ui.click(dialog(), IDCANCEL);
        });
        const int result = TasUserChangePassword(owner);
        EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(result)), 252) << c.text;
        EXPECT_EQ(KelErrLoc().line, 946);
        EXPECT_EQ(ui.steps_left(), 0u);
    }
    // After all the refusals nothing has changed: the client's password, the history and the login
    // on the server are as before.
    EXPECT_EQ(IloginGetPassword(), "apple");
    EXPECT_EQ(rows("SSPASSHIST").size(), 1u);
    ASSERT_EQ(logout(), 0u);
    EXPECT_EQ(login_as("ann", "apple"), 0u);
}

TEST_F(ChangePasswordTest, SuccessStoresTheFormHistoryExpiryAndLoginState)
{
    ui.then([&] { fill("apple", "fresh123", "fresh123"); });
    EXPECT_EQ(TasUserChangePassword(owner), 0);
    EXPECT_EQ(last_box().request.text, "Password changed.");
    EXPECT_EQ(last_box().request.caption, "Kelora Login");
    EXPECT_EQ(last_box().request.type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(IloginGetPassword(), "fresh123");
    const auto history = rows("SSPASSHIST");
    ASSERT_EQ(history.size(), 2u);
    // The history receives the replaced password, not the new one, and the earlier record moves to
    // slot 1.
    EXPECT_EQ(history.at("ann:00000").first, KelEncrypt("apple"));
    EXPECT_EQ(history.at("ann:00001").first, KelEncrypt("used1234"));
    EXPECT_EQ(rows("SSPASSEXP")["ann"], std::make_pair(expiry_in(90), std::string()));
    ASSERT_EQ(logout(), 0u);
    EXPECT_EQ(KelErrNo(login_as("ann", "apple")), 78);
    EXPECT_EQ(login_as("ann", "fresh123"), 0u);
    EXPECT_EQ(log_text().find("fresh123"), std::string::npos);
}

TEST_F(ChangePasswordTest, AForcedChangeAtLoginAnsweredYesLetsTheLoginGoOn)
{
    ASSERT_EQ(logout(), 0u);
    row("SSPASSEXP", "ann", expiry_in(30), "yes");
    // The queue follows the order of events: yes to the demand, then the dialog, whose fill()
    // queues the answer for the closing box.
    ui.answer_message_box(IDYES);
    ui.then([&] { fill("apple", "fresh123", "fresh123"); });
    // Once the password is changed the check returns 0 instead of 252, and the forced mark is gone
    // from the expiry row.
    EXPECT_EQ(TasCheckPasswdOpts(owner, "127.0.0.1", "ann", nullptr), 0u);
    EXPECT_EQ(last_box().request.text, "Password changed.");
    EXPECT_EQ(rows("SSPASSEXP")["ann"], std::make_pair(expiry_in(90), std::string()));
    EXPECT_EQ(IloginGetPassword(), "fresh123");
}

TEST_F(ChangePasswordTest, WithoutTheRightTheDialogDoesNotOpen)
{
    test_server->locked([&] {
        ssperm_t record;
        record.ssperm_class = "P";
        record.ssperm_object = "usrsetup";
        record.ssperm_kind = "U";
        record.ssperm_holder = "ann";
        record.ssperm_deny = 1;
        test_server->host("north").tables->store_permission(record);
    });
    ui.answer_message_box(IDOK);
    // The denied right gives -1, unlike the 252 of a cancelled dialog, and the log ends a line
    // with 40, the server's number for a missing right.
    EXPECT_EQ(TasUserChangePassword(owner), -1);
    EXPECT_EQ(last_box().request.caption, "Error");
    EXPECT_NE(log_text().find("40\n"), std::string::npos);
}

// What the server judges, whatever a client does or skips.
TEST_F(PasswordPolicyTest, TheServerJudgesLockoutAndPolicyRows)
{
    row("SSPASSOPT", "S", full_policy);
    // A client that skips the check: the server counts the failures itself and locks.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(KelErrNo(login_as("ann", "wrong")), 78);
    // The right password gets the same 78 as a wrong one once the server has locked the account.
    EXPECT_EQ(KelErrNo(login_as("ann", "apple")), 78);
    // login_as() bypasses the client's counting, so these rows stay empty; the server's lock rests
    // on a count of its own.
    EXPECT_TRUE(rows("SSLOCKOUT").empty());

    // An ordinary user cannot write another user's policy rows; the login check ignores it.
    ASSERT_EQ(login_as("bob", "pear"), 0u);
    EXPECT_EQ(KelErrNo(TasBumpLockoutInfo("ann")), 40);
    EXPECT_EQ(KelErrNo(TasResetLockoutInfo("ann")), 40);
    EXPECT_EQ(KelErrNo(TasAddToPasswordHistory("ann", KelEncrypt("x"), policy_record(full_policy))), 40);
    // A user may write the row under their own name, and this is the single lockout row counted at
    // the end.
    EXPECT_EQ(TasResetLockoutInfo("bob"), 0u);
    ASSERT_EQ(logout(), 0u);
    EXPECT_TRUE(rows("SSPASSHIST").empty());
    EXPECT_EQ(rows("SSLOCKOUT").size(), 1u);
}

} // namespace
