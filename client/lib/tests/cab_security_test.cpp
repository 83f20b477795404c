/*
 * Checks the cabinet password dialogs, first by calling TasCabSecurity directly, then by opening a
 * protected cabinet on the test server, whose question comes back through the trap handler. Both
 * calls return when the dialogs are finished, so a test queues its typing and clicks with ui.then
 * beforehand, in the order the dialogs will need them. A check that no steps are left shows that
 * the expected dialogs really came up.
 */
#include "client_fixture.h"

#include "api/core/wire/password_scramble.h"
#include "client/lib/taswcf/cab_security.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "outside/kelsvr/server/private_store.h"

using namespace win;

namespace {

class CabinetSecurity : public ClientLibTest {
protected:
    // Both dialogs are looked up at each use instead of being kept, because they come and go while
    // a test runs.
    HWND password() const { return ui.dialog("DIALOG_PASSWORD"); }
    HWND change() const { return ui.dialog("DIALOG_CHANGEPW"); }

    // Fills the change dialog and presses OK.
    void fill_change(const char* old_password, const char* new_password, const char* again, const std::string& code)
    {
        const HWND dialog = change();
        ui.type(dialog, IDC_CHANGEPW_OLD, old_password);
        ui.type(dialog, IDC_CHANGEPW_NEW, new_password);
        ui.type(dialog, IDC_CHANGEPW_AGAIN, again);
        ui.type(dialog, IDC_CHANGEPW_CODE, code);
        ui.click(dialog, IDOK);
    }
};

TEST_F(CabinetSecurity, PasswordDialogComparesTheScrambledForm)
{
    // The stored form is the key, a blank and the password, scrambled together; the same password
    // under another key therefore gives another text to scramble.
    std::string stored = cab_password_form("K1", "right");
    EXPECT_EQ(stored, KelEncrypt("K1 right"));

    // A wrong password is refused, its field emptied and the dialog kept; the right one ends
    // the dialog with 1 and leaves the stored form as it was.
    ui.then([&] {
        EXPECT_EQ(GetWindowText(password()), "Cabinet Security");
        EXPECT_EQ(ui.text(password(), IDC_PW_CABINET), "CAB1");
        ui.type(password(), IDC_PW_PASSWORD, "wrong");
        // The answer is queued before the click, as the click itself brings up the message box and
        // waits for it.
        ui.answer_message_box(IDOK);
        ui.click(password(), IDOK);
    });
    ui.then([&] {
        ASSERT_EQ(ui.message_boxes().size(), 1u);
        EXPECT_EQ(ui.message_boxes()[0].request.text, "Incorrect password.");
        EXPECT_EQ(ui.message_boxes()[0].request.type, 48u);
        EXPECT_EQ(ui.text(password(), IDC_PW_PASSWORD), "");
        ui.type(password(), IDC_PW_PASSWORD, "right");
        ui.click(password(), IDOK);
    });
    EXPECT_EQ(TasCabSecurity(owner, "CAB1", "K1", stored), 1);
    EXPECT_EQ(stored, KelEncrypt("K1 right"));

    // Cancelling gives 2, which sets it apart from the 1 of an accepted password.
    ui.then([&] { ui.click(password(), IDCANCEL); });
    EXPECT_EQ(TasCabSecurity(owner, "CAB1", "K1", stored), 2);
}

TEST_F(CabinetSecurity, EmptyStoredPasswordOpensTheChangeDialogAtOnce)
{
    std::string stored;
    // The first step already finds the change dialog: with nothing stored there is no password to
    // ask for. Cancelling it ends the whole call with 2, without a password dialog in between.
    ui.then([&] {
        EXPECT_EQ(GetWindowText(change()), "Change Password");
        EXPECT_EQ(ui.text(change(), IDC_PW_CABINET), "CAB9");
        ui.click(change(), IDCANCEL);
    });
    EXPECT_EQ(TasCabSecurity(owner, "CAB9", "K9", stored), 2);
    EXPECT_EQ(stored, "");
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST_F(CabinetSecurity, ChangeChecksRetypeOldPasswordAndSecurityCode)
{
    struct Case {
        const char* old_password;
        const char* new_password;
        const char* again;
        std::string code;
        const char* refusal; // nullptr: accepted
    };
    // This is the code that matches key K1 and the new password "fresh"; the last case passes with
    // it although its old password is empty.
    const std::string code_of_new = cab_password_form("K1", "fresh");
    const Case cases[] = {
        {"right", "fresh", "fresh2", "", "Please retype your new password twice."},
        {"wrong", "fresh", "fresh", "", "Incorrect old password."},
        {"", "fresh", "fresh", "BADCODE", "Incorrect security code or password."},
        {"right", "fresh", "fresh", "", nullptr},
        // A code equal to the form of key and new password needs no old password.
        {"", "fresh", "fresh", code_of_new, nullptr},
    };
    for (const Case& c : cases) {
        std::string stored = cab_password_form("K1", "right");
        // Message boxes add up over the cases, so each case compares with the number before it and
        // looks at the last one.
        const std::size_t boxes = ui.message_boxes().size();
        ui.then([&] { ui.click(password(), IDC_PW_CHANGE); });
        ui.then([&] {
            if (c.refusal)
                ui.answer_message_box(IDOK);
            fill_change(c.old_password, c.new_password, c.again, c.code);
        });
        // A refusal keeps the change dialog open, and cancelling that leads back to the password
        // dialog, which needs a cancel of its own. An accepted change ends both dialogs, so its
        // two steps are enough.
        if (c.refusal) {
            ui.then([&] {
                ASSERT_EQ(ui.message_boxes().size(), boxes + 1);
                EXPECT_EQ(ui.message_boxes().back().request.text, c.refusal);
                EXPECT_EQ(ui.message_boxes().back().request.type, 48u);
                ui.click(change(), IDCANCEL);
            });
            ui.then([&] { ui.click(password(), IDCANCEL); });
        }
        EXPECT_EQ(TasCabSecurity(owner, "CAB1", "K1", stored), c.refusal ? 2 : 1) << c.new_password;
        // A refused change must leave the old form in place; an accepted one hands the new form
        // back through the same string.
        EXPECT_EQ(stored, c.refusal ? KelEncrypt("K1 right") : KelEncrypt("K1 fresh"));
        EXPECT_EQ(ui.steps_left(), 0u);
    }
}

// The server asks through the trap handler; the dialog answers with the stored form.
class CabinetSecurityEndToEnd : public CabinetSecurity {
protected:
    void SetUp() override
    {
        CabinetSecurity::SetUp();
        start_server();
        kelsvr::testing::seed_standard(*test_server);
        test_server->grant("ann", "CAB1", 0x00FF, 0x0100); // no update right
        test_server->locked([&] {
            ASSERT_TRUE(kelsvr::set_cabinet_password(
                test_server->host("north").secrets, "CAB1", 0, {"K1", KelEncrypt("K1 right")}));
        });
        // The handler and the dialog are installed after the base SetUp, because its reset clears
        // the trap slot and the dialog slots. With an empty slot the request would be answered as
        // cancelled.
        TasInitTrap(owner, TasHandleError);
        cab_security_install();
    }

    static ErrorWord login_as(std::string user, std::string password)
    {
        std::string host = "127.0.0.1", product = "tests";
        return api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0});
    }
    static ErrorWord open_cabinet()
    {
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        return api_send(KelGetServerKel(), SvrOpenCab, {&cabinet});
    }
    void answer_password(const char* typed)
    {
        // The pointer is captured by value since the step runs after this function has returned,
        // when a reference to the parameter would dangle.
        ui.then([&, typed] {
            ui.type(password(), IDC_PW_PASSWORD, typed);
            ui.click(password(), IDOK);
        });
    }
};

TEST_F(CabinetSecurityEndToEnd, OpeningAProtectedCabinetAsksForItsPassword)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    ui.then([&] {
        EXPECT_EQ(ui.text(password(), IDC_PW_CABINET), "CAB1");
        ui.click(password(), IDCANCEL);
    });
    // The cancelled dialog comes back as the error number 252 of the open request itself. The
    // cabinet stays closed, so the next open asks again.
    EXPECT_EQ(KelErrNo(open_cabinet()), 252);
    answer_password("right");
    EXPECT_EQ(open_cabinet(), 0u);
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST_F(CabinetSecurityEndToEnd, AChangeBySecurityCodeNeedsTheUpdateRight)
{
    ASSERT_EQ(login_as("ann", "apple"), 0u);
    // Anyone can compute the code from the key: the server refuses the change for ann.
    const std::string code = cab_password_form("K1", "taken");
    ui.then([&] { ui.click(password(), IDC_PW_CHANGE); });
    ui.then([&] { fill_change("", "taken", "taken", code); });
    // The dialog accepts the code, so the refusal with 78 comes from the server. That the old
    // password still opens the cabinet afterwards shows that nothing was changed.
    EXPECT_EQ(KelErrNo(open_cabinet()), 78);
    answer_password("right");
    EXPECT_EQ(open_cabinet(), 0u);
    EXPECT_EQ(ui.steps_left(), 0u);
}

} // namespace
