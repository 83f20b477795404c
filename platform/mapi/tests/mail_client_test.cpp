// The mail client module through its C entry points, loaded as a program loads it, against
// the SMTP sink on loopback and an outbox folder; its dialogs through the window layer's
// test driver.
#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "base/profile_folders.h"
#include "platform/mapi/client/client_dialogs.h"
#include "platform/mapi/mail_profiles.h"
#include "platform/mapi/simple_mapi.h"
#include "platform/mapi/testing/smtp_sink.h"
#include "platform/sys/shared_library.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include "testing/temp_dir.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mapi;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {

// Each function pointer is looked up by its exported name in the library member, so that member
// has to stay first: members are initialised in the order they are declared, and destroyed in
// reverse.
struct MailClientModule {
    sys::SharedLibrary library {MAPI32_MODULE_FILE};
    MapiLogonFunction logon = library.function<MapiLogonFunction>("MAPILogon");
    MapiLogoffFunction logoff = library.function<MapiLogoffFunction>("MAPILogoff");
    MapiResolveNameFunction resolve = library.function<MapiResolveNameFunction>("MAPIResolveName");
    MapiAddressFunction address = library.function<MapiAddressFunction>("MAPIAddress");
    MapiSendMailFunction send = library.function<MapiSendMailFunction>("MAPISendMail");
    MapiFreeBufferFunction free_buffer = library.function<MapiFreeBufferFunction>("MAPIFreeBuffer");
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port()
{
    // The port in the zeroed address is 0, which lets the kernel choose a free one. getsockname
    // then reads back the number chosen, and closing the socket gives it up again without a
    // listen, so a later connection to it finds no server.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Recipients {
    std::vector<std::string> texts; // kept alive for the records' pointers
    std::vector<MapiRecipDesc> records;

    // Adds one record and returns the object so that calls can be chained. The record points into
    // texts, so it stays usable only while this object lives and its strings stay where they are.
    Recipients& add(ULONG recip_class, std::string name, std::string address = {})
    {
        // The room is taken before the first string goes in, because a growing vector moves its
        // strings, and a short string's characters lie inside the string object itself. The
        // pointers hold for up to 64 strings; a call takes one for the name and one more for an
        // address, so 32 full recipients fit.
        texts.reserve(64);
        texts.push_back(std::move(name));
        char* name_text = texts.back().data();
        char* address_text = nullptr;
        // A missing address stays a null pointer instead of an empty string, which leaves the
        // client only the name to go by. That is how the tests reach the address book: "Bo Lind"
        // alone gives a record with a null address.
        if (!address.empty()) {
            texts.push_back(std::move(address));
            address_text = texts.back().data();
        }
        records.push_back({0, recip_class, name_text, address_text, 0, nullptr});
        return *this;
    }
};

// Builds file records on the same terms as Recipients: the records borrow their texts from this
// object, and 64 strings is the limit for which the pointers hold.
struct Attachments {
    std::vector<std::string> texts;
    std::vector<MapiFileDesc> records;

    Attachments& add(std::string path, std::string name = {})
    {
        texts.reserve(64);
        texts.push_back(std::move(path));
        char* path_text = texts.back().data();
        char* name_text = nullptr;
        // Without a name of its own the record carries a null one, and the test of the SMTP path
        // expects such an attachment to arrive under the last part of its path, as report.txt
        // does.
        if (!name.empty()) {
            texts.push_back(std::move(name));
            name_text = texts.back().data();
        }
        records.push_back({0, 0, 0xFFFFFFFFu, path_text, name_text, nullptr});
        return *this;
    }
};

// Fills a message that owns nothing: texts, recipients and files all stay with the caller and must
// outlive the send. Nothing may be added to either list afterwards, since the counts and array
// pointers are taken here. Fields not set below are zero.
MapiMessage message_of(
    Recipients& to, Attachments& files, const char* subject, const char* body, FLAGS flags = 0)
{
    MapiMessage message {};
    // The record's fields are plain char pointers, as the C interface declares them, so the
    // constness of the literals has to be cast away.
    message.subject = const_cast<char*>(subject);
    message.note_text = const_cast<char*>(body);
    message.flags = flags;
    message.recip_count = static_cast<ULONG>(to.records.size());
    message.recips = to.records.data();
    message.file_count = static_cast<ULONG>(files.records.size());
    message.files = files.records.empty() ? nullptr : files.records.data();
    return message;
}

// Gives each test a temporary folder of its own with configuration, log, outbox and address book
// in it, and a loaded client module. A test writes its profiles first and logs on afterwards,
// because the profile file does not exist until write_profiles is called.
class MailClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variables are set before the two resets, so that folders and profile files looked up
        // from here on come from this test's directory and not from an earlier lookup.
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        profile_folders_reset();
        ini_file_reset();
        // The outbox is made up front because outbox_files iterates over it, and a directory
        // iterator throws when the folder is missing.
        fs::create_directories(dir.path() / "outbox");
        // The entries are chosen for the cases below: a name with a comma that needs its quotes,
        // and one name, Sam Ek, with two addresses, which makes it ambiguous.
        write_file(dir.path() / "book.txt",
            "# colleagues\nAnna Berg <anna@example.com>\nBo Lind <bo@example.com>\n\"Berg, Carl\" "
            "<carl@example.org>\n"
            "Sam Ek <sam@example.com>\nSam Ek <sam.ek@example.org>\n");
    }
    void TearDown() override
    {
        // The overlay goes first and the resets follow, so that the next lookup does not find this
        // test's folder again after it has been deleted.
        env_overlay_reset();
        profile_folders_reset();
        ini_file_reset();
    }

    // Writes the user's profile file: profiles of name and body lines, the first the default.
    void write_profiles(const std::vector<std::pair<std::string, std::string>>& profiles)
    {
        // The list must not be empty, since its first entry names the default. Each body has to
        // end in a line break, or the next section's heading would be joined to its last line.
        std::string text = "[Profiles]\nDefault=" + profiles.front().first + "\n";
        for (const auto& [name, body] : profiles)
            text += "[" + name + "]\n" + body;
        fs::create_directories(fs::path(mail_profiles_path()).parent_path());
        write_file(mail_profiles_path(), text);
    }
    std::string smtp_profile(int port) const
    {
        // The text ends in a line break so that a test can append further keys, as the password
        // test does with User and PasswordFile.
        return "Smtp=smtp://127.0.0.1:" + std::to_string(port)
            + "\nFrom=Kim Vale <kim@example.net>\nAddressBook=" + dir.str("book.txt") + "\n";
    }
    std::string outbox_profile() const
    {
        return "Outbox=" + dir.str("outbox")
            + "\nFrom=kim@example.net\nAddressBook=" + dir.str("book.txt") + "\n";
    }
    // Logs on without a window and checks the answer against the expected code. A null profile
    // name selects the default, the first one given to write_profiles. The check is an EXPECT
    // because ASSERT can't be used in a function that returns a value; callers see a failed logon
    // as session 0.
    LHANDLE logon(const char* profile = nullptr, FLAGS flags = 0, ULONG expected = SUCCESS_SUCCESS)
    {
        LHANDLE session = 0;
        EXPECT_EQ(client.logon(0, profile, nullptr, flags, 0, &session), expected);
        return session;
    }
    std::string log_text() const
    {
        // A log that has not been written yet counts as empty, so a test can search it without
        // first checking that it exists.
        return fs::exists(dir.path() / "log.txt") ? read_file(dir.path() / "log.txt")
                                                  : std::string();
    }
    // The order of a directory listing is unspecified, so the tests index the result only where it
    // holds a single file.
    std::vector<fs::path> outbox_files() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir.path() / "outbox"))
            files.push_back(entry.path());
        return files;
    }

    // The folder is declared before the module and so outlives it: the library is released first,
    // then the files it worked with are removed.
    TempDir dir;
    MailClientModule client;
};

} // namespace

// Follows one message from the C structures to the server and compares what arrived at three
// levels: the envelope, the decoded headers and the raw bytes, then each attachment by size and
// digest.
TEST_F(MailClient, SendsEveryRecipientAndAttachmentBySmtp)
{
    mapi_testing::SmtpSink sink(dir.str("received"));
    write_profiles({{"Office", smtp_profile(sink.port())}});
    // The explicit length of 4 keeps the zero byte, at which a string built from the literal alone
    // would end. The file is 5004 bytes long.
    write_file(dir.path() / "page.tif", std::string("II*\0", 4) + std::string(5000, '\x5A'));
    write_file(dir.path() / "report.txt", "line one\r\nline two\r\n");
    write_file(dir.path() / "p.bin", std::string(70000, '\x01') + "end");
    const LHANDLE session = logon();
    ASSERT_NE(session, 0u);

    Recipients to;
    // The four recipients differ on purpose. Bo is given only as an address in the name field and
    // is expected to gain his display name from the address book, while Carl keeps the given name
    // "Carl" although the book calls him "Berg, Carl".
    to.add(MAPI_TO, "Anna Berg", "anna@example.com")
        .add(MAPI_TO, "bo@example.com")
        .add(MAPI_CC, "Carl", "carl@example.org")
        .add(MAPI_BCC, "Hidden", "hidden@example.com");
    Attachments files;
    // The last file is p.bin on disk but is sent under a .pdf name, and application/pdf is
    // expected below: the type follows the name given for the attachment, not its path.
    files.add(dir.str("page.tif"), "D7p0001.tif")
        .add(dir.str("report.txt"))
        .add(dir.str("p.bin"), "Bericht für Anna.pdf");
    MapiMessage message = message_of(
        to, files, "Grüße zum Bericht", "Hallo,\nhier die Seiten.\n", MAPI_RECEIPT_REQUESTED);
    ASSERT_EQ(client.send(session, 0, &message, 0, 0), SUCCESS_SUCCESS);
    EXPECT_EQ(client.logoff(session, 0, 0, 0), SUCCESS_SUCCESS);

    const auto stored = sink.messages();
    ASSERT_EQ(stored.size(), 1u);
    const auto got = mapi_testing::read_message(stored[0]);
    EXPECT_EQ(got.mail_from, "kim@example.net");
    // The blind recipient has to be in the envelope, or the server would not deliver to it, yet
    // must not show in the message itself, which the checks on Bcc and on the raw text cover.
    EXPECT_THAT(got.recipients,
        testing::ElementsAre(
            "anna@example.com", "bo@example.com", "carl@example.org", "hidden@example.com"));
    EXPECT_EQ(got.headers.at("To"), "Anna Berg <anna@example.com>, Bo Lind <bo@example.com>");
    EXPECT_EQ(got.headers.at("Cc"), "Carl <carl@example.org>");
    EXPECT_EQ(got.headers.at("From"), "Kim Vale <kim@example.net>");
    EXPECT_EQ(got.headers.at("Disposition-Notification-To"), "Kim Vale <kim@example.net>");
    EXPECT_EQ(got.headers.at("Subject"), "Grüße zum Bericht");
    EXPECT_EQ(got.headers.at("MIME-Version"), "1.0");
    EXPECT_EQ(got.headers.count("Date"), 1u);
    EXPECT_THAT(got.headers.at("Message-ID"), testing::MatchesRegex("<[0-9a-f]+@example.net>"));
    EXPECT_THAT(got.header_names, Not(testing::Contains(testing::StrCaseEq("Bcc"))));
    // The parser hands back decoded headers, so only the stored bytes show that the non-ASCII
    // subject travelled as an encoded word and that the hidden address occurs nowhere.
    const std::string raw = read_file(stored[0]);
    EXPECT_THAT(raw, HasSubstr("Subject: =?UTF-8?B?"));
    EXPECT_THAT(raw, Not(HasSubstr("hidden@")));

    ASSERT_EQ(got.parts.size(), 4u);
    EXPECT_EQ(got.parts[0].type, "text/plain");
    EXPECT_EQ(got.parts[0].body, "Hallo,\nhier die Seiten.\n");
    const std::vector<std::tuple<std::string, std::string, std::string>> expected {
        {"D7p0001.tif", "image/tiff", dir.str("page.tif")},
        {"report.txt", "text/plain", dir.str("report.txt")},
        {"Bericht für Anna.pdf", "application/pdf", dir.str("p.bin")},
    };
    // Part 0 is the message text, so attachment i is part i + 1: D7p0001.tif is parts[1]. Equal
    // digests show that the contents came through unchanged, line ends and the 70003-byte file
    // included.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, type, path] = expected[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(got.parts[i + 1].name, name);
        EXPECT_EQ(got.parts[i + 1].type, type);
        EXPECT_EQ(got.parts[i + 1].size, static_cast<long long>(fs::file_size(path)));
        EXPECT_EQ(got.parts[i + 1].sha256, mapi_testing::file_sha256(path));
    }
}

// Sends to a folder instead of a server, and checks the file's permissions as well as its
// contents. Subject and attachment name both carry a line break followed by what would be a header
// line.
TEST_F(MailClient, OutboxMessageIsPrivateAndParses)
{
    write_profiles({{"Local", outbox_profile()}});
    // The profile is written as "Local" and asked for as "local", so this logon also shows that
    // profile names match regardless of case.
    const LHANDLE session = logon("local");
    Recipients to;
    to.add(MAPI_TO, "Bo Lind"); // a name alone is resolved through the address book
    // Texts never add header lines of their own.
    write_file(dir.path() / "page.tif", "page");
    Attachments attached;
    attached.add(dir.str("page.tif"), "a\"b\r\nX-Evil: 1.tif");
    MapiMessage message = message_of(to, attached, "Plain\r\nBcc: evil@example.com", "one line");
    ASSERT_EQ(client.send(session, 0, &message, 0, 0), SUCCESS_SUCCESS);
    const auto files = outbox_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat status { };
    ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto got = mapi_testing::read_message(files[0].string());
    EXPECT_EQ(got.headers.at("To"), "Bo Lind <bo@example.com>");
    EXPECT_EQ(got.headers.count("Disposition-Notification-To"), 0u);
    // CR and LF each become a space, which is why two blanks stand between "Plain" and "Bcc:".
    EXPECT_EQ(got.headers.at("Subject"), "Plain  Bcc: evil@example.com");
    EXPECT_THAT(got.header_names, Not(testing::Contains(testing::StrCaseEq("Bcc"))));
    ASSERT_EQ(got.parts.size(), 2u);
    // The body was given without a line end and gets one. The parser reports it as a plain line
    // feed, while the raw check below sees the CRLF that is stored in the file.
    EXPECT_EQ(got.parts[0].body, "one line\n");
    EXPECT_EQ(got.parts[1].name, "a\"b  X-Evil: 1.tif");
    const std::string raw = read_file(files[0]);
    EXPECT_THAT(raw, HasSubstr("\r\n\r\none line\r\n"));
    // The name's text may well occur in the file; what must not occur is the text at the start of
    // a line, where it would be a header.
    EXPECT_THAT(raw, Not(HasSubstr("\nX-Evil")));
    client.logoff(session, 0, 0, 0);
}

// Each case must answer with its own code and leave the server without a message. A single bad
// attachment or recipient refuses the whole message: the first case also lists page.tif, which
// exists.
TEST_F(MailClient, RefusedMessagesSendNothing)
{
    mapi_testing::SmtpSink sink(dir.str("received"));
    write_profiles(
        {{"Office", smtp_profile(sink.port())}, {"Closed", smtp_profile(closed_port())}});
    write_file(dir.path() / "page.tif", "page");
    // A folder with a file's name exists but can't be read as a file, which sets its result, 12,
    // apart from the 11 of a path that is missing.
    fs::create_directories(dir.path() / "folder.tif");
    struct Case {
        std::string name;
        const char* profile;
        std::vector<std::pair<std::string, std::string>> recipients; // name, address
        std::vector<std::string> attachments;
        ULONG result;
    };
    const std::vector<Case> cases {
        {"missing attachment", "Office", {{"x", "x@example.com"}},
            {dir.str("page.tif"), dir.str("gone.tif")}, 11},
        {"attachment that cannot be read", "Office", {{"x", "x@example.com"}},
            {dir.str("folder.tif")}, 12},
        {"no recipient", "Office", {}, {}, 25},
        {"address with a line break", "Office", {{"x", "x@example.com\r\nBcc: y@example.com"}}, {},
            25},
        {"unknown name", "Office", {{"Nobody", ""}}, {}, 14},
        {"ambiguous name", "Office", {{"Sam Ek", ""}}, {}, 21},
        {"closed port", "Closed", {{"x", "x@example.com"}}, {dir.str("page.tif")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case logs on anew because the profile differs between cases, and builds its own
        // recipients and files so that nothing carries over. An empty address in the table becomes
        // a null pointer in the record, so "Nobody" and "Sam Ek" go through the address book.
        const LHANDLE session = logon(c.profile);
        Recipients to;
        for (const auto& [name, address] : c.recipients)
            to.add(MAPI_TO, name, address);
        Attachments files;
        for (const std::string& path : c.attachments)
            files.add(path);
        MapiMessage message = message_of(to, files, "s", "b");
        EXPECT_EQ(client.send(session, 0, &message, 0, 0), c.result);
        client.logoff(session, 0, 0, 0);
    }
    // An empty sink can't speak for the closed port, which is another server's address; for that
    // case the result code and the log line below are the evidence.
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_THAT(log_text(), HasSubstr("attachment not found: " + dir.str("gone.tif")));
    EXPECT_THAT(log_text(), HasSubstr("the SMTP server did not take the message"));
}

// The table fixes the lookup rules: a whole name or an address matches in any case and comes back
// in the book's spelling, part of a name such as "anna" does not match, and a valid address that
// is not in the book stands as its own name.
TEST_F(MailClient, ResolvesNamesThroughTheAddressBook)
{
    write_profiles({{"Local", outbox_profile()}});
    const LHANDLE session = logon();
    struct Case {
        const char* name;
        ULONG result;
        const char* resolved_name;
        const char* resolved_address;
    };
    const std::vector<Case> cases {
        {"bo lind", SUCCESS_SUCCESS, "Bo Lind", "bo@example.com"},
        {"CARL@example.org", SUCCESS_SUCCESS, "Berg, Carl", "carl@example.org"},
        {"new@example.com", SUCCESS_SUCCESS, "new@example.com", "new@example.com"},
        {"Anna Berg", SUCCESS_SUCCESS, "Anna Berg", "anna@example.com"},
        {"anna", MAPI_E_UNKNOWN_RECIPIENT, nullptr, nullptr},
        {"sam ek", MAPI_E_AMBIGUOUS_RECIPIENT, nullptr, nullptr},
        {"Nobody", MAPI_E_UNKNOWN_RECIPIENT, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapiRecipDesc* recip = nullptr;
        // A wrong answer ends the test here, since the lines below read through the pointer that
        // only a successful call sets.
        ASSERT_EQ(client.resolve(session, 0, c.name, 0, 0, &recip), c.result);
        if (c.result != SUCCESS_SUCCESS) {
            EXPECT_EQ(recip, nullptr);
            continue;
        }
        ASSERT_NE(recip, nullptr);
        EXPECT_STREQ(recip->name, c.resolved_name);
        EXPECT_STREQ(recip->address, c.resolved_address);
        EXPECT_EQ(client.free_buffer(recip), SUCCESS_SUCCESS);
        // A second call on the same pointer has to be answered with an error instead of freeing
        // the memory again.
        EXPECT_EQ(client.free_buffer(recip), MAPI_E_FAILURE); // once only
    }
    MapiRecipDesc* recip = nullptr;
    EXPECT_EQ(client.resolve(999, 0, "Anna Berg", 0, 0, &recip), MAPI_E_INVALID_SESSION);
    EXPECT_EQ(client.logoff(session, 0, 0, 0), SUCCESS_SUCCESS);
    // A session number is dead after its logoff, and is then answered like the 999 that no logon
    // gave out.
    EXPECT_EQ(client.logoff(session, 0, 0, 0), MAPI_E_INVALID_SESSION);
}

// Separates what logon refuses from what only the server can refuse. A password file that others
// may read fails at logon, while a private file with the wrong password logs on and fails at the
// send.
TEST_F(MailClient, UnusableProfilesAndPasswordFiles)
{
    write_file(dir.path() / "server-secret", "Wombat-Secret-93\n");
    mapi_testing::SmtpSink sink(dir.str("received"), "kim", dir.str("server-secret"));
    // The modes are set explicitly because those of a new file depend on the process's umask.
    write_file(dir.path() / "secret", "Wombat-Secret-93\n");
    ::chmod(dir.str("secret").c_str(), 0600);
    write_file(dir.path() / "open-secret", "Wombat-Secret-93\n");
    ::chmod(dir.str("open-secret").c_str(), 0644);
    write_file(dir.path() / "wrong-secret", "Koala-Secret-11\n");
    ::chmod(dir.str("wrong-secret").c_str(), 0600);
    const std::string server = smtp_profile(sink.port()) + "User=kim\n";
    write_profiles({
        {"Good", server + "PasswordFile=" + dir.str("secret") + "\n"},
        {"Readable", server + "PasswordFile=" + dir.str("open-secret") + "\n"},
        {"Wrong", server + "PasswordFile=" + dir.str("wrong-secret") + "\n"},
        {"Nowhere", "From=kim@example.net\n"},
        {"Both", outbox_profile() + "Smtp=smtp://127.0.0.1:1\n"},
        {"NoFrom", "Outbox=" + dir.str("outbox") + "\n"},
    });
    // In turn: a password file with mode 0644, neither server nor outbox, both at once, no sender,
    // and a name that is not in the profile file.
    for (const char* name : {"Readable", "Nowhere", "Both", "NoFrom", "Missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(logon(name, 0, MAPI_E_LOGIN_FAILURE), 0u);
    }
    EXPECT_THAT(log_text(), HasSubstr("the password file of profile Readable is refused"));

    Recipients to;
    to.add(MAPI_TO, "x@example.com");
    Attachments none;
    MapiMessage message = message_of(to, none, "with a password", "body");
    // Both sessions are open at the same time and send the same message, so the different answers
    // come from their profiles alone.
    const LHANDLE wrong = logon("Wrong");
    EXPECT_EQ(client.send(wrong, 0, &message, 0, 0), MAPI_E_FAILURE);
    const LHANDLE good = logon("Good");
    EXPECT_EQ(client.send(good, 0, &message, 0, 0), SUCCESS_SUCCESS);
    client.logoff(wrong, 0, 0, 0);
    client.logoff(good, 0, 0, 0);

    // The one stored message is that of "Good", as the send through "Wrong" failed.
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_THAT(read_file(sink.messages()[0]), Not(HasSubstr("Secret")));
    EXPECT_THAT(log_text(), HasSubstr("the SMTP server did not take the message"));
    // Both passwords contain "Secret" with a capital S, so one search covers them. The file names
    // have it in lower case and don't match, so a logged path does not upset the check.
    EXPECT_THAT(log_text(), Not(HasSubstr("Secret")));
}

// Runs the profile, compose and address book dialogs, each once cancelled and once confirmed. The
// user's actions are handed to the driver before the call that opens the dialog, because that call
// does not return until the dialog is closed.
TEST_F(MailClient, DialogsOfTheClient)
{
    write_profiles({{"Local", outbox_profile()}, {"Other", outbox_profile()}});
    win::TestDriver ui;
    win::HWND owner
        = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0,
            0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    const auto owner_param = reinterpret_cast<ULONG_PTR>(owner);

    // Choose Profile: Cancel answers MAPI_USER_ABORT, a pick logs on.
    LHANDLE session = 0;
    ui.then([&] { ui.click(ui.window(win::DIALOG_CLASS, choose_profile_caption), win::IDCANCEL); });
    EXPECT_EQ(
        client.logon(owner_param, nullptr, nullptr, MAPI_LOGON_UI, 0, &session), MAPI_USER_ABORT);
    ui.then([&] {
        win::HWND dialog = ui.window(win::DIALOG_CLASS, choose_profile_caption);
        EXPECT_THAT(ui.items(dialog, profile_list_id), testing::ElementsAre("Local", "Other"));
        // The pick is the profile that is not the default, so the user's choice and not the preset
        // is what logs on.
        ui.pick(dialog, profile_list_id, "Other");
        ui.click(dialog, win::IDOK);
    });
    ASSERT_EQ(
        client.logon(owner_param, nullptr, nullptr, MAPI_LOGON_UI, 0, &session), SUCCESS_SUCCESS);

    Recipients to;
    to.add(MAPI_TO, "Anna Berg", "anna@example.com").add(MAPI_BCC, "bo@example.com");
    Attachments files;
    write_file(dir.path() / "page.tif", "page");
    files.add(dir.str("page.tif"), "D7p0001.tif");
    MapiMessage message = message_of(to, files, "First subject", "body");

    // Compose: Cancel sends nothing; Send sends what the user edited.
    ui.then([&] {
        win::HWND compose = ui.window(win::DIALOG_CLASS, compose_caption);
        // The fields are filled after the lookup: the blind recipient was given as a bare address
        // and already shows the name from the book.
        EXPECT_EQ(ui.text(compose, compose_to_id), "Anna Berg <anna@example.com>");
        EXPECT_EQ(ui.text(compose, compose_bcc_id), "Bo Lind <bo@example.com>");
        EXPECT_THAT(ui.items(compose, compose_attachments_id), testing::ElementsAre("D7p0001.tif"));
        ui.click(compose, win::IDCANCEL);
    });
    EXPECT_EQ(client.send(session, owner_param, &message, MAPI_DIALOG, 0), MAPI_USER_ABORT);
    // The same message is sent again below, so an empty outbox here makes sure that the single
    // file found later comes from the confirmed dialog.
    EXPECT_TRUE(outbox_files().empty());
    ui.then([&] {
        win::HWND compose = ui.window(win::DIALOG_CLASS, compose_caption);
        ui.type(compose, compose_subject_id, "Edited subject");
        // The address typed by hand is looked up as well: the sent header has the book's name and
        // spelling, with quotes because the name holds a comma.
        ui.type(compose, compose_cc_id, "Carl@example.org");
        ui.click(compose, win::IDOK);
    });
    ASSERT_EQ(client.send(session, owner_param, &message, MAPI_DIALOG, 0), SUCCESS_SUCCESS);
    ASSERT_EQ(outbox_files().size(), 1u);
    const auto sent = mapi_testing::read_message(outbox_files()[0].string());
    EXPECT_EQ(sent.headers.at("Subject"), "Edited subject");
    EXPECT_EQ(sent.headers.at("Cc"), "\"Berg, Carl\" <carl@example.org>");
    EXPECT_EQ(sent.parts.at(1).name, "D7p0001.tif");

    // Address Book: preloaded with the given recipients; the chosen entries come back with
    // their classes.
    ui.then([&] {
        win::HWND book = ui.window(win::DIALOG_CLASS, address_book_caption);
        EXPECT_EQ(ui.text(book, book_to_id), "Anna Berg <anna@example.com>");
        ui.pick(book, book_entries_id, "Bo Lind <bo@example.com>");
        ui.click(book, book_add_cc_id);
        ui.pick(book, book_entries_id, "\"Berg, Carl\" <carl@example.org>");
        ui.click(book, book_add_bcc_id);
        ui.click(book, win::IDOK);
    });
    ULONG count = 0;
    MapiRecipDesc* chosen = nullptr;
    // The list in "to" has two records but the count passed is 1, so only Anna is preloaded, and
    // Bo can be picked again as a copy recipient.
    ASSERT_EQ(client.address(session, owner_param, nullptr, 3, nullptr, 1, to.records.data(), 0, 0,
                  &count, &chosen),
        SUCCESS_SUCCESS);
    ASSERT_EQ(count, 3u);
    const std::vector<std::tuple<ULONG, std::string, std::string>> expected {
        {MAPI_TO, "Anna Berg", "anna@example.com"},
        {MAPI_CC, "Bo Lind", "bo@example.com"},
        {MAPI_BCC, "Berg, Carl", "carl@example.org"},
    };
    // The entries come back as one array grouped by class, To before Cc before Bcc, and the single
    // free_buffer call below releases all of it.
    for (ULONG i = 0; i < count; ++i) {
        EXPECT_EQ(chosen[i].recip_class, std::get<0>(expected[i]));
        EXPECT_STREQ(chosen[i].name, std::get<1>(expected[i]).c_str());
        EXPECT_STREQ(chosen[i].address, std::get<2>(expected[i]).c_str());
    }
    EXPECT_EQ(client.free_buffer(chosen), SUCCESS_SUCCESS);
    ui.then([&] { ui.click(ui.window(win::DIALOG_CLASS, address_book_caption), win::IDCANCEL); });
    EXPECT_EQ(client.address(
                  session, owner_param, nullptr, 3, nullptr, 0, nullptr, 0, 0, &count, &chosen),
        MAPI_USER_ABORT);
    client.logoff(session, 0, 0, 0);
    // The owner window goes last, once no dialog that belongs to it is open.
    win::DestroyWindow(owner);
}
