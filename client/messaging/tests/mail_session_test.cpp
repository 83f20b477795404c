/*
 * Checks the mail session from choosing and loading the Simple MAPI client to logging on, parsing
 * recipients, sending and using the address book. Each test runs in a fresh MailTest scene, writes
 * the settings, profiles or address book it needs and calls the TasEmail and KelMAPI functions.
 * Dialog steps and message-box answers are queued on the test driver before the call that opens
 * the window, because that call returns only after the window closes. The results are read from
 * return codes, box texts, the log and, for a real send, a local SMTP sink.
 */
#include "client/messaging/tests/mail_fixture.h"
#include "platform/mapi/client/client_dialogs.h"
#include "platform/mapi/testing/smtp_sink.h"

#include <cstring>
#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace mapi;
using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Compared character for character, both for a failed load and for result code 991.
constexpr const char* not_loaded_text
    = "MAPI: Could not load MAPI32.DLL!\nPlease enable the option on your email "
      "application\nthat will designate it as your Simple MAPI client.";

// Flattens the table for comparison. An entry with an address becomes "name|address" and one
// without becomes the name alone, so the text shows whether it was resolved.
std::vector<std::pair<ULONG, std::string>> recipients_of(const RecipientTable& table)
{
    std::vector<std::pair<ULONG, std::string>> out;
    for (const MapiRecipDesc& r : table.recipients)
        out.emplace_back(
            r.recip_class, std::string(r.name) + (r.address ? "|" + std::string(r.address) : ""));
    return out;
}

} // namespace

class MailSession : public MailTest { };

TEST_F(MailSession, FindsTheMailClientSettingRegistryThenDefault)
{
    const std::string without_address = CLIENT_WITHOUT_ADDRESS_FILE;
    const std::string writable = dir.str("writable_client.so");
    // A copy of a module that loads in other cases; only the changed file mode can be the reason
    // it is refused.
    fs::copy_file(without_address, writable);
    ::chmod(writable.c_str(), 0666);
    // Says which module should answer. The test tells them apart by the session handle: 0 for
    // none, 4242 for the client without MAPIAddress, another value for MAPI32.so.
    enum Loaded { none, mapi32, without_address_module };
    struct Case {
        std::string name;
        std::string settings; // trelm.ini
        std::string machine; // mail_system.ini
        Loaded loaded;
    };
    // The order is the DLLPath setting, then the machine's default client, then MAPI32.so of the
    // Windows folder. An empty setting or a default client without a path passes on to the next. A
    // path that is set but cannot be used does not: the last three cases load nothing although
    // MAPI32.so is there. In "the setting wins" the machine's path leads nowhere, so consulting it
    // would fail.
    const std::vector<Case> cases {
        {"empty DLLPath, no default client: MAPI32.so of the Windows folder", "[Email]\nDLLPath=\n",
            "", mapi32},
        {"empty DLLPath falls through to the machine's client", "[Email]\nDLLPath=\n",
            "[Clients\\Mail]\nDefault=K\n[Clients\\Mail\\K]\nDLLPath=" + without_address + "\n",
            without_address_module},
        {"the setting wins", "[Email]\nDLLPath=" + without_address + "\n",
            "[Clients\\Mail]\nDefault=Other\n[Clients\\Mail\\Other]\nDLLPath=/nowhere/x.so\n",
            without_address_module},
        {"default client without a path", "", "[Clients\\Mail]\nDefault=K\n", mapi32},
        {"a bare name is never searched for", "[Email]\nDLLPath=libMAPI32.so\n", "", none},
        {"a module others may change is refused", "[Email]\nDLLPath=" + writable + "\n", "", none},
        {"a missing module", "[Email]\nDLLPath=" + dir.str("gone.so") + "\n", "", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.settings);
        write_mail_system(c.machine);
        EXPECT_EQ(TasEmailLogin(nullptr, nullptr, nullptr), c.loaded != none ? 1 : 0);
        if (c.loaded == none)
            EXPECT_EQ(mail_session_handle(), 0u);
        else
            EXPECT_EQ(mail_session_handle() == 4242, c.loaded == without_address_module);
        TasEmailLogoff();
        // Makes the next case choose its module afresh instead of keeping the state of this one.
        mail_session_reset();
    }
    // The caller only sees 0, so the reason for a refusal has to be found in the log.
    EXPECT_THAT(
        log_text(), HasSubstr("the mail library libMAPI32.so is not loaded: not an absolute path"));
    EXPECT_THAT(log_text(),
        HasSubstr("the mail library " + writable + " is not loaded: writable by other users"));
    EXPECT_TRUE(ui.message_boxes().empty()); // no window, no box
}

TEST_F(MailSession, MissingLibraryAndEntryPoint)
{
    // No library: every entry point answers 991 and the logon shows its text once per try.
    write_settings("[Email]\nDLLPath=" + dir.str("gone.so") + "\n");
    // Queues one answer: the logon shows a box, while the two KelMAPI calls below only return the
    // code.
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasEmailLogin(owner, nullptr, nullptr), 0);
    EXPECT_THAT(box_texts(), ElementsAre(not_loaded_text));
    MapiRecipDesc* recip = nullptr;
    EXPECT_EQ(KelMAPIResolveName(0, nullptr, "x", 0, &recip), mail_library_not_loaded);
    EXPECT_EQ(KelMAPISendMail(0, nullptr, nullptr, 0), mail_library_not_loaded);
    mail_session_reset();

    // A client without MAPIAddress: the address book answers 992 with its text.
    write_settings(std::string("[Email]\nDLLPath=") + CLIENT_WITHOUT_ADDRESS_FILE + "\n");
    char to[64] = "anna@example.com";
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasEmailAddress(owner, to, sizeof to, nullptr, 0, nullptr, 0), 0);
    // The earlier box is still in the driver's list, so the newest text is the last one.
    EXPECT_EQ(box_texts().back(),
        "MAPI: Failed to get procedure entry point!\nYour designated Simple MAPI client is "
        "incompatible.");
    // The missing MAPIAddress stops only the address book call; freeing through the same client
    // still works.
    EXPECT_EQ(KelMAPIFreeBuffer(nullptr), SUCCESS_SUCCESS);
}

TEST_F(MailSession, FailedLogonAsksForAProfileOnlyWithAWindow)
{
    // "Broken" names no outbox, so the logon with the default profile fails; "Good" has what is
    // needed.
    write_profiles("[Profiles]\nDefault=Broken\n[Broken]\nFrom=kim@example.net\n[Good]\nOutbox="
        + dir.str("outbox") + "\nFrom=kim@example.net\n");
    // Without a window there is nobody to ask, so the logon fails without a dialog or a box.
    EXPECT_EQ(TasEmailLogin(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(ui.message_boxes().empty());
    EXPECT_EQ(mail_session_handle(), 0u);

    // Queued before the logon, because the profile dialog runs inside TasEmailLogin.
    ui.then([&] {
        win::HWND dialog = ui.window(win::DIALOG_CLASS, choose_profile_caption);
        ui.pick(dialog, profile_list_id, "Good");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(TasEmailLogin(owner, nullptr, nullptr), 1);
    EXPECT_NE(mail_session_handle(), 0u);
    EXPECT_EQ(TasEmailLogin(owner, nullptr, nullptr), 1); // already logged on: no dialog
    // No step is left over, so the dialog did open for the first of the two logons.
    EXPECT_EQ(ui.steps_left(), 0u);
    // The first logon loaded the options from the default line.
    EXPECT_EQ(email_options().scanned_page_format, 2);
    EXPECT_EQ(email_convert_params().viewing_size, 8);

    // Cancel in the profile dialog: the logon fails and the user's cancel shows nothing.
    TasEmailLogoff();
    ui.then([&] { ui.click(ui.window(win::DIALOG_CLASS, choose_profile_caption), win::IDCANCEL); });
    EXPECT_EQ(TasEmailLogin(owner, nullptr, nullptr), 0);
    EXPECT_TRUE(ui.message_boxes().empty());
}

TEST_F(MailSession, SixtyFourBitClientSendsWithoutLogon)
{
    mapi_testing::SmtpSink sink(dir.str("received"));
    write_profiles(
        "[Profiles]\nDefault=Office\n[Office]\nSmtp=smtp://127.0.0.1:" + std::to_string(sink.port())
        + "\nFrom=kim@example.net\nAddressBook=" + dir.str("book.txt") + "\n");
    // With this entry the client counts as 64-bit. The logon then succeeds without opening a
    // session, so the handle stays 0 and later calls pass 0.
    write_mail_system(
        "[Installed "
        "Components]\n{24AAE126-0911-478F-A019-07B875EB9996}=outlook.exe;OUTLOOK.X64.EXE\n");
    ASSERT_EQ(TasEmailLogin(owner, nullptr, nullptr), 1);
    EXPECT_EQ(mail_session_handle(), 0u);
    EXPECT_TRUE(mail_client_is_64_bit());
    write_mail_system(""); // the installer is asked once per process
    EXPECT_TRUE(mail_client_is_64_bit());

    char to[] = "Bo@example.com;anna@example.com";
    RecipientTable table;
    // MAPI_DIALOG asks for resolving, yet the names come back as typed and without an address: for
    // a 64-bit client this step is skipped.
    ASSERT_EQ(parse_recipients(owner, to, nullptr, nullptr, table, MAPI_DIALOG), 1);
    EXPECT_THAT(recipients_of(table),
        ElementsAre(std::pair<ULONG, std::string>(MAPI_TO, "Bo@example.com"),
            std::pair<ULONG, std::string>(MAPI_TO, "anna@example.com")));
    MapiMessage message {};
    // The message structure takes non-const char pointers, hence the casts.
    message.subject = const_cast<char*>("64-bit");
    message.note_text = const_cast<char*>("body");
    message.recip_count = static_cast<ULONG>(table.recipients.size());
    // The message only points at the table's array, so the table must not change or be freed
    // before the send returns.
    message.recips = table.recipients.data();
    EXPECT_EQ(KelMAPISendMail(mail_session_handle(), owner, &message, 0), SUCCESS_SUCCESS);
    free_resolution_buffers(table);
    ASSERT_EQ(sink.messages().size(), 1u);
    // "Bo@" was typed but "bo@" arrives; the order of the recipients is kept.
    EXPECT_THAT(mapi_testing::read_message(sink.messages()[0]).recipients,
        ElementsAre("bo@example.com", "anna@example.com"));

    // The address book is skipped too; the given recipients stay.
    char book_to[64] = "anna@example.com, bo@example.com";
    // Succeeds without opening a dialog, but still rewrites the list in its own form: the comma
    // becomes "; ".
    EXPECT_EQ(TasEmailAddress(owner, book_to, sizeof book_to, nullptr, 0, nullptr, 0), 1);
    EXPECT_STREQ(book_to, "anna@example.com; bo@example.com");
    EXPECT_TRUE(ui.message_boxes().empty());
}

TEST_F(MailSession, ParsesRecipientTexts)
{
    ASSERT_EQ(TasEmailLogin(nullptr, nullptr, nullptr), 1);
    // Without resolving: names split in place, each a view of its text.
    char to[] = "a;b, c";
    // Line breaks separate names just as blanks, commas and semicolons do, and runs of separators
    // give no empty names. The Bcc text below holds nothing else and adds no recipient.
    char cc[] = "\r\nd@example.com\n";
    char bcc[] = " ;, ";
    const char* const to_end = to + sizeof to;
    RecipientTable table;
    ASSERT_EQ(parse_recipients(owner, to, cc, bcc, table, 0), 1);
    EXPECT_THAT(recipients_of(table),
        ElementsAre(std::pair<ULONG, std::string>(MAPI_TO, "a"),
            std::pair<ULONG, std::string>(MAPI_TO, "b"),
            std::pair<ULONG, std::string>(MAPI_TO, "c"),
            std::pair<ULONG, std::string>(MAPI_CC, "d@example.com")));
    // The entries point into the caller's text, so that text must be writable and must outlive the
    // table.
    EXPECT_TRUE(table.recipients[2].name >= to && table.recipients[2].name < to_end);
    EXPECT_TRUE(table.resolution_buffers.empty());

    // With resolving: resolved names, and the ambiguous and unknown ones shown and left out.
    char names[] = "bo@example.com;Nobody,anna@example.com";
    char copies[] = "Bo@Example.com";
    ui.answer_message_box(win::IDOK);
    // The table still holds the four entries from above; parsing starts by dropping them. "Nobody"
    // costs one message box and is left out, but the call still answers 1.
    ASSERT_EQ(parse_recipients(owner, names, nullptr, copies, table, MAPI_DIALOG), 1);
    EXPECT_THAT(recipients_of(table),
        ElementsAre(std::pair<ULONG, std::string>(MAPI_TO, "Bo Lind|bo@example.com"),
            std::pair<ULONG, std::string>(MAPI_TO, "Anna Berg|anna@example.com"),
            std::pair<ULONG, std::string>(MAPI_BCC, "Bo Lind|bo@example.com")));
    // One buffer for each resolved name, three in all. They stay allocated until
    // free_resolution_buffers is called.
    EXPECT_EQ(table.resolution_buffers.size(), 3u);
    EXPECT_THAT(box_texts(), ElementsAre("KelMAPIResolveName returns MAPI_E_UNKNOWN_RECIPIENT ."));
    free_resolution_buffers(table);

    // The address matches one entry of the new book, while the name "Sam" matches both and is
    // therefore ambiguous.
    char ambiguous[] = "sam@example.com;Sam";
    write_file(dir.path() / "book.txt", "Sam <sam@example.com>\nSam <sam2@example.com>\n");
    // Logs on again, so that the names are resolved in a session opened after the book was
    // rewritten.
    TasEmailLogoff();
    ASSERT_EQ(TasEmailLogin(nullptr, nullptr, nullptr), 1);
    ui.answer_message_box(win::IDOK);
    ASSERT_EQ(parse_recipients(owner, ambiguous, nullptr, nullptr, table, MAPI_DIALOG), 1);
    EXPECT_EQ(box_texts().back(), "KelMAPIResolveName returns MAPI_E_AMBIGUOUS_RECIPIENT.");
    EXPECT_THAT(recipients_of(table),
        ElementsAre(std::pair<ULONG, std::string>(MAPI_TO, "Sam|sam@example.com")));
    free_resolution_buffers(table);

    // Under the Windows version that must not resolve, nothing is resolved.
    mail_session_set_windows_version_name("Windows 7 ");
    char plain[] = "Sam;bo@example.com";
    ASSERT_EQ(parse_recipients(owner, plain, nullptr, nullptr, table, MAPI_DIALOG), 1);
    EXPECT_THAT(recipients_of(table),
        ElementsAre(std::pair<ULONG, std::string>(MAPI_TO, "Sam"),
            std::pair<ULONG, std::string>(MAPI_TO, "bo@example.com")));
    EXPECT_TRUE(table.resolution_buffers.empty());
    // Still the two boxes from before. Resolving the ambiguous "Sam" would have shown a third,
    // although MAPI_DIALOG was passed.
    EXPECT_EQ(ui.message_boxes().size(), 2u);
}

TEST_F(MailSession, StopsAtOneHundredRecipients)
{
    ASSERT_EQ(TasEmailLogin(nullptr, nullptr, nullptr), 1);
    // The limit must hold on both paths: names only split, and names resolved with a buffer for
    // each.
    for (const FLAGS flags : {FLAGS {0}, MAPI_DIALOG}) {
        SCOPED_TRACE(flags);
        const auto names = [](int count) {
            std::string text;
            // Each name ends in a blank, so the text also ends in one; this must not count as
            // recipient 101.
            for (int i = 0; i < count; ++i)
                text += "r" + std::to_string(i) + "@example.com ";
            return text;
        };
        std::string text = names(100);
        std::string cc = "one.more@example.com";
        RecipientTable table;
        ASSERT_EQ(parse_recipients(owner, text.data(), nullptr, nullptr, table, flags), 1);
        EXPECT_EQ(table.recipients.size(), 100u);
        EXPECT_EQ(table.resolution_buffers.size(), flags ? 100u : 0u);
        // Keeps the pointers, because they are needed after the table has been released. A second
        // free that answers failure shows that the first one did give the buffer back.
        const std::vector<MapiRecipDesc*> buffers = table.resolution_buffers;
        free_resolution_buffers(table);
        for (MapiRecipDesc* buffer : buffers)
            ASSERT_EQ(KelMAPIFreeBuffer(buffer), MAPI_E_FAILURE); // already given back

        // Rebuilt because parsing splits the names in place and so alters the text.
        text = names(100);
        ui.answer_message_box(win::IDOK);
        // The limit counts the lists together: 100 in To and one in Cc make 101.
        EXPECT_EQ(parse_recipients(owner, text.data(), cc.data(), nullptr, table, flags), 0);
        EXPECT_EQ(box_texts().back(), "Too many recipients.  Maximum is 100.");
        // On failure nothing is left for the caller to free; even the names already resolved are
        // released.
        EXPECT_TRUE(table.recipients.empty());
        EXPECT_TRUE(table.resolution_buffers.empty());
    }
}

TEST_F(MailSession, AddressBookFillsWhatFits)
{
    write_file(dir.path() / "book.txt",
        "Anna Berg <anna@example.com>\nBo Lind <bo@example.com>\nXy <x@y.z>\n");
    // The size counts in the result: the 30 bytes hold Anna's address and one short address, but
    // not Bo's as well. An entry that does not fit is left out, and the dialog goes on.
    char to[30] = "anna@example.com";
    char cc[64] = "";
    char bcc[64] = "old@example.com";
    ui.then([&] {
        win::HWND book = ui.window(win::DIALOG_CLASS, address_book_caption);
        EXPECT_EQ(ui.text(book, book_to_id), "anna@example.com");
        EXPECT_EQ(ui.text(book, book_bcc_id), "old@example.com");
        ui.pick(book, book_entries_id, "Bo Lind <bo@example.com>");
        ui.click(book, book_add_to_id); // 16 + 3 + 14 does not stay below 30
        ui.pick(book, book_entries_id, "Xy <x@y.z>");
        ui.click(book, book_add_to_id); // 16 + 3 + 5 does
        ui.click(book, book_add_cc_id);
        // After these two steps the Bcc field is empty, and the caller's text must be emptied too
        // instead of keeping the old address.
        ui.type(book, book_bcc_id, "");
        ui.key(win::VK_BACK);
        ui.click(book, win::IDOK);
    });
    ASSERT_EQ(TasEmailAddress(owner, to, sizeof to, cc, sizeof cc, bcc, sizeof bcc), 1);
    EXPECT_STREQ(to, "anna@example.com; x@y.z");
    EXPECT_STREQ(cc, "x@y.z");
    EXPECT_STREQ(bcc, "");

    ui.then([&] { ui.click(ui.window(win::DIALOG_CLASS, address_book_caption), win::IDCANCEL); });
    // Cancel answers 0, which here is not an error to report.
    EXPECT_EQ(TasEmailAddress(owner, to, sizeof to, cc, sizeof cc, bcc, sizeof bcc), 0);
    EXPECT_TRUE(ui.message_boxes().empty()); // the user's cancel shows nothing
}

TEST_F(MailSession, ResultTexts)
{
    // A null text means that no box appears. 0 is success and 1 is the user's own cancel; 4 is a
    // code for which there is no text, so it stays silent.
    const std::vector<std::pair<ULONG, const char*>> cases {
        {0, nullptr},
        {1, nullptr},
        {2,
            "MAPI: An unspecified error occurred.\nIf this error occurs frequently, you may "
            "want\nto designate a "
            "different Simple MAPI client."},
        {3, "MAPI: Failed to login."},
        {12, "MAPI: Could not open attachment"},
        {25, "MAPI: Invalid recipient. Check email address."},
        {4, nullptr},
        {991, not_loaded_text},
    };
    for (const auto& [code, text] : cases) {
        const std::size_t before = ui.message_boxes().size();
        // An answer is queued only where a box is expected, so none is left waiting for the next
        // code.
        if (text)
            ui.answer_message_box(win::IDOK);
        mail_result_message(owner, code);
        // The same code without a window must show nothing. The two calls together may therefore
        // add one box at most.
        mail_result_message(nullptr, code);
        ASSERT_EQ(ui.message_boxes().size(), before + (text ? 1 : 0)) << code;
        if (text) {
            EXPECT_EQ(ui.message_boxes().back().request.text, text);
            EXPECT_EQ(ui.message_boxes().back().request.caption, "Error");
        }
    }
}
