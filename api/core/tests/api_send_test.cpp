/*
 * Drives api_send from the caller's side against a scripted peer in the same process, and checks
 * what travels, what comes back and what state the client keeps. A test registers handlers by
 * request code, logs in, sends, and then compares the returned word with the requests, packets and
 * connections the peer recorded. Requests to the main server need a login first, while the
 * database tests start straight with a table. The form tests add a call-back in the middle of a
 * request, after which the client fetches a file.
 */
#include "api/core/wire/column_types.h"
#include "api/core/services/errors.h"
#include "base/files.h"
#include "loopback_test_support.h"
#include "packet_test_support.h"

#include <gmock/gmock.h>
#include <sstream>

namespace fs = std::filesystem;
using test_peer::PeerExchange;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using ApiSend = MainPeer;

TEST_F(ApiSend, LoginConnectsAndSendsItsArguments)
{
    // Both variables must be set before the login, because the handshake header carries them,
    // joined as name=value pairs that each end in a semicolon.
    zun_putenv("KELNICE=5");
    zun_putenv("KELINSTANCE=2");
    std::string host, user, password;
    std::int32_t flags = -1;
    peer.on(SvrLogin, [&](PeerExchange& call) {
        host = *call.request().text(0);
        user = *call.request().text(2);
        password = *call.request().text(3);
        flags = call.request().word(4);
    });
    EXPECT_EQ(login("127.0.0.1", "sesame", 6), 0u);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(password, "sesame");
    EXPECT_EQ(flags, 6);

    const auto handshakes = peer.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_TRUE(handshakes[0].accepted);
    EXPECT_EQ(handshakes[0].header.text, "KELNICE=5;KELINSTANCE=2;");
    const ServerHandle& main = main_handle();
    EXPECT_EQ(main.slots[0].address, KelGetHostAddress("127.0.0.1"));
    EXPECT_EQ(main.current_socket, main.slots[0].socket);
    EXPECT_EQ(main.current_slot, 0);
    EXPECT_EQ(main.host_is_local, 1);
    EXPECT_EQ(main.slots[1].address, 0u);
}

TEST_F(ApiSend, ASecondLoginToAConnectedHostIsRefusedUnsent)
{
    ASSERT_EQ(login(), 0u);
    // The socket is noted between the two logins, so the last check can tell that the refused one
    // did not replace the connection in use.
    const int socket = main_handle().current_socket;
    EXPECT_EQ(login(), word(ERR_ALREADY_CONNECTED));
    EXPECT_EQ(peer.requests(), std::vector<int> {SvrLogin});
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(main_handle().current_socket, socket);
}

TEST_F(ApiSend, ARefusedLoginClosesItsNewConnection)
{
    ErrorWord refusal = 0;
    peer.on(SvrLogin, [&](PeerExchange& call) { call.reply.error = refusal; });
    // The order matters: 78 leaves the client unconnected, so the login with 21 can go out. The
    // other way round, 21 would leave a connection and the second login would fail with
    // ERR_ALREADY_CONNECTED before reaching the peer.
    for (int number : {78, 21}) {
        refusal = word(number);
        EXPECT_EQ(login(), word(number));
        // 21 counts as logged in; any other refusal leaves no connection behind.
        EXPECT_EQ(main_handle().slots[0].address != 0, number == 21) << number;
        EXPECT_EQ(main_handle().current_socket != 0, number == 21) << number;
    }
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(ApiSend, RequestsHaveTheirExactBytes)
{
    ASSERT_EQ(login(), 0u);
    // The whole first packet of a request without arguments. Byte 3 holds the request code, so
    // replacing it by 99 below gives the start of the next packet, to which the argument bytes are
    // added.
    const Bytes close_cab = {0, 0, 0, 0x1D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(api_send(KelGetServerKel(), SvrCloseCab, {}), 0u);
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListClose, {3}), 0u);
    // A value argument of 0 travels as its presence byte 1 alone.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListSelectOne, {2, 0}), 0u);
    zun_putenv("KELCLIENT_IS_NOTLOCAL=Y");
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLock, {}), 0u);

    const auto calls = peer.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].first_packet, close_cab);
    Bytes list_close = close_cab;
    list_close[3] = 99;
    // A nonzero value follows a presence byte of 0, so list number 3 travels as 0, 0, 3. The slice
    // checked next shows both forms together: 2 as 0, 0, 2 and the value 0 as a lone 1.
    EXPECT_EQ(calls[2].first_packet, (list_close + Bytes {0, 0, 3}));
    EXPECT_EQ(Bytes(calls[3].first_packet.begin() + 20, calls[3].first_packet.end()),
        (Bytes {0, 0, 2, 1}));
    EXPECT_EQ(calls[3].present, (std::vector<bool> {true, false}));
    EXPECT_EQ(calls[4].header.text, "KelCLIENT_IS_NOTLOCAL");
    EXPECT_EQ(calls[2].header.text, "");
}

TEST_F(ApiSend, ASessionOpensReadsFillsAndCloses)
{
    // The values are given for the expected key and document alone, so wrong packing of either
    // shows up as error 105. The document works both ways: its id is read here and its page count
    // is written back into the caller's object.
    peer.on(SvrRecRead, [](PeerExchange& call) {
        doc_t* document = call.request().value<doc_t>(1);
        if (call.request().word(0) == 10036 && document && document->doc_docid == "D1") {
            document->doc_pgcnt = 7;
            *call.request().value<std::optional<std::string>>(2) = "two pages of a letter";
        } else {
            call.reply.error = word(105);
        }
    });
    peer.on(SvrListOpen, [](PeerExchange& call) { *call.request().value<std::int16_t>(1) = 4; });
    doc_t filled_key;
    peer.on(SvrListFill, [&](PeerExchange& call) { filled_key = *call.request().value<doc_t>(2); });
    peer.on(SvrListGetPos, [](PeerExchange& call) {
        IPage* page = call.request().value<IPage>(2);
        ASSERT_NE(page, nullptr);
        page->docid = "D1";
        page->page = static_cast<std::int16_t>(call.request().word(1) + 1);
    });

    ASSERT_EQ(login(), 0u);
    cab_t cabinet;
    cabinet.cab_cabid = "LETTERS";
    cabinet.cab_cabno = 3;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    EXPECT_EQ(KelGetCurrentCab(), cabinet);

    doc_t document;
    document.doc_docid = "D1";
    std::optional<std::string> description;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10036, &document, &description}), 0u);
    EXPECT_EQ(document.doc_pgcnt, 7);
    EXPECT_EQ(description, "two pages of a letter");

    std::int16_t list = -1;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_PAGES, &list, 0, 0, 0}), 0u);
    EXPECT_EQ(list, 4);
    // Opening with LIST_PAGES must have recorded that list 4 holds IPage elements. Without such a
    // record, as for list 7 in a later test, a request that sends an element is refused because
    // its type is unknown.
    EXPECT_EQ(list_wire_type(4), wire_code_of<IPage>());
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListFill, {list, 10036, &document, 15}), 0u);
    EXPECT_EQ(filled_key.doc_docid, "D1");
    IPage page;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListGetPos, {list, 1, &page}), 0u);
    EXPECT_EQ(page.docid, "D1");
    EXPECT_EQ(page.page, 2);

    EXPECT_EQ(api_send(KelGetServerKel(), SvrCloseCab, {}), 0u);
    EXPECT_EQ(KelGetCurrentCab(), cab_t {});
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLogout, {WireSlot()}), 0u);
    EXPECT_EQ(main_handle().slots[0].address, 0u);
    EXPECT_EQ(main_handle().current_socket, 0);
    EXPECT_THAT(peer.requests(),
        ElementsAre(SvrLogin, SvrOpenCab, SvrRecRead, SvrListOpen, SvrListFill, SvrListGetPos,
            SvrCloseCab, SvrLogout));
    // The logout emptied the slot, so a further request is refused instead of opening a new
    // connection.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLock, {}), word(ERR_NOT_CONNECTED));
}

TEST_F(ApiSend, ReplyValuesArriveOnSuccessAndOnError28Only)
{
    ErrorWord answer = 0;
    // The handler writes 9 in each round, whatever error it returns. The difference the caller
    // sees is therefore made by the client, which takes the values over for 0 and 28 and drops
    // them for 105.
    peer.on(SvrListCount, [&](PeerExchange& call) {
        *call.request().value<std::int32_t>(1) = 9;
        call.reply.error = answer;
        call.reply.file = "svr_list.c";
        call.reply.line = 120;
        call.reply.text = "list 5";
    });
    ASSERT_EQ(login(), 0u);
    for (ErrorWord reply : {word(28), word(105), ErrorWord(0)}) {
        answer = reply;
        std::int32_t count = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListCount, {5, &count}), reply);
        EXPECT_EQ(count, reply == word(105) ? -1 : 9) << KelErrNo(reply);
        if (reply != 0) {
            EXPECT_EQ(KelErrLoc().file, "svr_list.c");
            EXPECT_EQ(KelErrLoc().line, 120);
            EXPECT_EQ(KelErrMsg(), "list 5");
        }
    }
}

TEST_F(ApiSend, ArgumentsThatDoNotFitTheSignatureAreRefusedUnsent)
{
    ASSERT_EQ(login(), 0u);
    // Types count as much as the number of arguments: SvrListCount delivers a std::int32_t, so a
    // pointer to this std::int16_t must be refused, or four bytes would be written into two.
    std::int16_t short_count = 0;
    std::int32_t count = 0;
    std::string text = "x";
    IPage page;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListCount, {5}), word(ERR_MISSING_ARGUMENT));
    EXPECT_EQ(
        api_send(KelGetServerKel(), SvrListCount, {5, &short_count}), word(ERR_MISSING_ARGUMENT));
    EXPECT_EQ(
        api_send(KelGetServerKel(), SvrListCount, {&text, &count}), word(ERR_MISSING_ARGUMENT));
    EXPECT_EQ(api_send(KelGetServerKel(), 27, {}), word(ERR_MISSING_ARGUMENT));
    EXPECT_EQ(api_send(KelGetServerKel(), 186, {}), word(ERR_MISSING_ARGUMENT));
    EXPECT_EQ(api_send(KelGetServerDb(), 34, {}), word(ERR_MISSING_ARGUMENT));
    // List 7 was never opened, so the element type of what would be sent is not known.
    EXPECT_EQ(
        api_send(KelGetServerKel(), SvrListSetPos, {7, 0, &page}), word(ERR_MISSING_ARGUMENT));
    EXPECT_THAT(KelErrMsg(), HasSubstr("no known type"));
    // A record of a table that is not open cannot be packed.
    std::vector<std::byte> record(24);
    EXPECT_EQ(
        api_send(KelGetServerKel(), SvrRecAdd, {12, std::span<std::byte>(record), WireSlot()}),
        word(ERR_MISSING_ARGUMENT));
    EXPECT_EQ(peer.requests(), std::vector<int> {SvrLogin});
    EXPECT_EQ(api_send(nullptr, SvrLock, {}), word(ERR_MISSING_ARGUMENT));
}

// Faults of a peer in the middle of a reply: the call fails with 75 and the connection is
// closed, never leaving the client waiting or handing over zeroed values.
TEST_F(ApiSend, ABrokenReplyClosesTheConnection)
{
    MessageHeader header;
    header.code = SvrListCount;
    const Bytes reply_head = test_peer::header_bytes(header);
    struct Case {
        const char* name;
        std::function<void(PeerExchange&)> fault;
    };
    const Case cases[] = {
        {"closed before the reply", [](PeerExchange& call) { call.close_connection(); }},
        {"closed mid-reply",
            [&](PeerExchange& call) {
                // frame() puts a two-byte length in front, and byte 1 is its low half. Two value
                // bytes are sent while the length is raised to the header plus 4, so the client
                // still expects two bytes when the connection closes.
                Bytes partial = test_peer::frame(reply_head + Bytes {0, 0});
                partial[1] = static_cast<std::uint8_t>(reply_head.size() + 4); // says 4 bytes
                call.send_raw(partial);
                call.close_connection();
            }},
        {"values missing, connection open",
            [&](PeerExchange& call) { call.send_raw(test_peer::frame(reply_head)); }},
        {"header cut short, connection open",
            [&](PeerExchange& call) {
                call.send_raw(test_peer::frame(Bytes(reply_head.begin(), reply_head.begin() + 10)));
            }},
        {"bad length",
            [](PeerExchange& call) {
                // Read as a length, the first two bytes announce 0x07D0, that is 2000 bytes, while
                // four follow. The connection stays open, so no close would end a wait for the
                // rest.
                call.send_raw(Bytes {0x07, 0xD0, 0, 0, 0, 103});
            }},
        {"empty packet",
            [](PeerExchange& call) {
                call.send_raw(Bytes {0, 0});
            }},
    };
    for (const Case& c : cases) {
        peer.on(SvrListCount, c.fault);
        // The login can succeed in each round because the fault before it closed the connection;
        // had it stayed open, the answer would be ERR_ALREADY_CONNECTED.
        ASSERT_EQ(login(), 0u) << c.name;
        std::int32_t count = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListCount, {5, &count}), word(ERR_MESSAGE_IO))
            << c.name;
        EXPECT_EQ(main_handle().slots[0].address, 0u) << c.name;
        EXPECT_EQ(main_handle().current_socket, 0) << c.name;
        EXPECT_EQ(KelIsServerBusy(), 0) << c.name;
    }
}

TEST_F(ApiSend, TheTrapHandlerAnswersCallBacks)
{
    MessageHeader answer;
    std::string question;
    peer.on(
        SvrCheckPerm, [&](PeerExchange& call) { answer = call.call_back(word(258), "1|Go on?|"); });
    // The text parameter brings the question and carries the answer back, so it is copied before
    // it is overwritten. The returned word becomes the error word of the answer, here 264 in reply
    // to 258.
    KelInitTrap([&](ErrorWord asked, std::string& text) {
        question = text;
        text = "yes, go on";
        EXPECT_EQ(KelIsServerBusy(), 1);
        EXPECT_EQ(KelLastSvrCallEndInMS(), 0xFFFFFFFFu);
        return asked == word(258) ? word(264) : asked;
    });
    ASSERT_EQ(login(), 0u);
    std::string cls = "P", name = "usrsetup";
    EXPECT_EQ(api_send(KelGetServerKel(), SvrCheckPerm, {&cls, &name, 1}), 0u);
    EXPECT_EQ(question, "1|Go on?|");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.error, word(264));
    EXPECT_EQ(answer.text, "yes, go on");
    EXPECT_EQ(KelIsServerBusy(), 0);
    EXPECT_NE(KelLastSvrCallEndInMS(), 0xFFFFFFFFu);
}

TEST_F(ApiSend, ARequestFromInsideATrapHandlerFailsWith245)
{
    MessageHeader answer;
    peer.on(SvrCheckPerm, [&](PeerExchange& call) { answer = call.call_back(word(253), "Sure?"); });
    ErrorWord nested = 0;
    KelInitTrap([&](ErrorWord asked, std::string&) {
        // The outer request still waits for its reply, so a second one on the same connection
        // would mix two exchanges. It fails with ERR_BUSY without being sent, and the outer
        // request still ends with 0.
        nested = api_send(KelGetServerKel(), SvrLock, {});
        return asked;
    });
    ASSERT_EQ(login(), 0u);
    std::string cls = "P", name = "x";
    EXPECT_EQ(api_send(KelGetServerKel(), SvrCheckPerm, {&cls, &name, 1}), 0u);
    EXPECT_EQ(nested, word(ERR_BUSY));
    EXPECT_EQ(answer.error, word(253)); // without an answer of its own the word comes back
    EXPECT_THAT(peer.requests(), ElementsAre(SvrLogin, SvrCheckPerm));
}

TEST_F(ApiSend, PasswordsNeverShowInPacketDumps)
{
    KelDebugLevelSet(9);
    LogCapture log;
    ASSERT_EQ(login("127.0.0.1", "Pw-4711!"), 0u);
    // What this client sent: the dumps of its sends (the stand-in server in this process
    // dumps what it receives, as a server does).
    std::istringstream lines(log.text());
    std::string line, sent;
    bool in_send = false;
    int masked = 0;
    while (std::getline(lines, line)) {
        // Dump rows are indented by four blanks. A line without them is a heading, and it decides
        // whether the rows up to the next heading belong to a send.
        if (!line.starts_with("    ")) {
            in_send = line.find("kel_send") != std::string::npos;
            continue;
        }
        if (!in_send)
            continue;
        // A row holds up to 16 cells of two hex digits and a blank, starting at column 4, so the
        // last cell begins at 4 + 15 * 3 = 49 and anything from column 52 on is not read. A cell
        // 61 becomes the letter a, and the blank cells of a short row are skipped.
        for (std::size_t at = 4; at + 2 <= std::min<std::size_t>(line.size(), 4 + 48); at += 3) {
            const std::string cell = line.substr(at, 2);
            if (cell == "**")
                ++masked;
            else if (cell != "  ")
                sent += static_cast<char>(std::stoi(cell, nullptr, 16));
        }
    }
    // Finding the user name proves that sends were captured and decoded; otherwise a missing
    // password would prove nothing.
    EXPECT_THAT(sent, HasSubstr("ann"));
    EXPECT_EQ(sent.find("Pw-4711!"), std::string::npos);
    EXPECT_EQ(masked, 4 + 8); // the password's length and its characters
}

// Form refresh: the server names form files that changed while the request ran; after the
// request succeeded each one whose checksum differs is fetched and copied into place.
class FormRefresh : public ApiSend {
protected:
    explicit FormRefresh(test_peer::PeerOptions options = {})
        : ApiSend(std::move(options))
    {
    }
    // The base class must run first, because the folder and the peer used here belong to it. The
    // forms folder is named in ROZIRERU but not created, so a test can see whether a refresh made
    // it.
    void SetUp() override
    {
        ApiSend::SetUp();
        zun_putenv("ROZIRERU=" + dir.str("forms"));
        fs::create_directories(dir.path() / "server");
        write_file(server_form, "form version 2");
        // Argument 1 is the path asked for; the answer is a path in argument 4 and the temporary
        // mark in argument 5. The members are read when the request arrives, so a test may change
        // them after SetUp.
        peer.on(SvrGetFile, [this](PeerExchange& call) {
            fetched.push_back(*call.request().text(1));
            *call.request().value<std::string>(4) = fetched_path;
            *call.request().value<char>(5) = temporary;
        });
    }

    // Registers a handler that announces a changed form while the request runs and then ends it
    // with outcome. Both values are captured by copy, since the handler runs after this method has
    // returned. A notice starts with the checksum, the form folder and the file name and ends with
    // the server's path.
    void notify_during(int request, std::string notice, ErrorWord outcome = 0)
    {
        peer.on(request, [this, notice, outcome](PeerExchange& call) {
            answers.push_back(call.call_back(word(274), notice));
            call.reply.error = outcome;
        });
    }

    ErrorWord lock() { return api_send(KelGetServerKel(), SvrLock, {}); }

    fs::path local_form() const { return dir.path() / "forms" / "coldform" / "INV" / "inv.frm"; }

    // Must stay declared before fetched_path, which is initialized from it.
    fs::path server_form = dir.path() / "server" / "inv.frm";
    std::string fetched_path = server_form.string();
    char temporary = 0;
    std::vector<std::string> fetched;
    std::vector<MessageHeader> answers;
};

TEST_F(FormRefresh, AChangedFormIsFetchedAfterTheRequest)
{
    host_address_treat_all_as_remote(true); // the contents travel
    temporary = 1;
    // No local form exists yet, so 1234 has nothing to match and the file is fetched. Its folders
    // are missing as well, and the refresh has to create them.
    notify_during(SvrLock, "1234;INV;inv.frm;archive1;/srv/forms/inv.frm;");
    ASSERT_EQ(login(), 0u);
    EXPECT_EQ(lock(), 0u);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, word(ERR_GO_ON));
    EXPECT_EQ(answers[0].text, "");
    EXPECT_EQ(fetched, std::vector<std::string> {"/srv/forms/inv.frm"});
    EXPECT_EQ(read_file(local_form()), "form version 2");
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")); // the received copy was deleted
    EXPECT_EQ(read_file(server_form), "form version 2");
}

TEST_F(FormRefresh, NothingIsFetchedForAnUnchangedFormOrAFailedRequest)
{
    fs::create_directories(local_form().parent_path());
    write_file(local_form(), "form version 1");
    // Taken after the file is written, so the notice matches and nothing has to be fetched. The
    // notice sent during SvrUnlock carries 99 instead, but that request fails with 105 and its
    // notice is dropped.
    const auto sum = static_cast<std::int32_t>(get_check_sum(local_form().string()));
    notify_during(SvrLock, std::to_string(sum) + ";INV;inv.frm;archive1;/srv/inv.frm;");
    notify_during(SvrUnlock, "99;INV;inv.frm;archive1;/srv/inv.frm;", word(105));
    ASSERT_EQ(login(), 0u);
    EXPECT_EQ(lock(), 0u);
    EXPECT_EQ(api_send(KelGetServerKel(), SvrUnlock, {}), word(105));
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(read_file(local_form()), "form version 1");
}

TEST_F(FormRefresh, ANoticeThatNamesAPathOutsideTheFormFolderIsRefused)
{
    // Folder and file name become parts of a local path, so the notices try a parent folder, a
    // climbing name, a separator inside the name and an empty name. The last one lacks the field
    // with the server's path.
    for (const char* notice : {"99;..;inv.frm;h;/p;", "99;INV;../../x;h;/p;", "99;INV;a/b;h;/p;",
             "99;INV;;h;/p;", "99;INV;inv.frm;h;"}) {
        notify_during(SvrLock, notice);
        ASSERT_EQ(login(), 0u);
        EXPECT_EQ(lock(), word(ERR_MISSING_ARGUMENT)) << notice;
        // The connection survives the refusal, so it has to be closed here before the next round
        // can log in.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrLogout, {WireSlot()}), 0u);
    }
    EXPECT_TRUE(fetched.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "forms"));
}

// A server on this machine answers with its own paths.
class LocalFormRefresh : public FormRefresh {
protected:
    LocalFormRefresh()
        : FormRefresh(peer_options([](auto& options) { options.client_is_local = true; }))
    {
    }
};

TEST_F(LocalFormRefresh, AServerThatHandsOverTheLocalFormItselfLosesNothing)
{
    // Here it names the local form itself, as a temporary copy even.
    fs::create_directories(local_form().parent_path());
    write_file(local_form(), "the form in place");
    fetched_path = local_form().string();
    // Source and target are now one file, and the mark asks for the source to be deleted after the
    // copy. Either step could destroy the form, by emptying it or by removing it, so its contents
    // are compared at the end.
    temporary = 1;
    notify_during(SvrLock, "99;INV;inv.frm;archive1;/srv/inv.frm;");
    ASSERT_EQ(login(), 0u);
    EXPECT_EQ(lock(), 0u);
    EXPECT_EQ(fetched.size(), 1u);
    EXPECT_EQ(read_file(local_form()), "the form in place");
}

// Auto-sequence values: while a record is added, the database server sends each number it
// gave a column, and the client writes it into the caller's record.
class DatabaseRequests : public ClientState {
protected:
    // The table refers to the arrays of this fixture, so they are linked before KelInitTable gets
    // the table and must live as long as it is used. The peer's port is passed through the
    // environment.
    void SetUp() override
    {
        ClientState::SetUp();
        ASSERT_NE(db.port(), 0);
        zun_putenv("DBSVR_PORT=" + std::to_string(db.port()));
        indexes[0].members = members;
        table.name = "Stock";
        table.columns = columns;
        table.indexes = indexes;
        KelInitTable(table, "localhost", dir.str("tables"), 0, 0);
    }
    void TearDown() override
    {
        db.stop();
        ClientState::TearDown();
    }

    test_peer::ScriptedPeer db {
        peer_options([](auto& options) { options.kind = ServerKind::database; })};
    // The position in this array, counted from 0, is the column number used in call-backs. In a
    // record the name starts at 0, the 2-byte shelf at 16 after the 15 characters, and the 4-byte
    // count at 20, the next multiple of 4 after 18.
    DT_COLUMN columns[3] = {
        {"name", 0, 0, COLUMN_CHARS, 15, {}},
        {"shelf", 0, 0, COLUMN_SERVER_SHORT, 2, {}},
        {"count", 0, 0, COLUMN_SERVER_LONG, 4, {}},
    };
    DT_MEMBER members[1] = {{0, 0, 0, 0}};
    DT_INDEX indexes[1];
    DT_TABLE table;
};

TEST_F(DatabaseRequests, OpeningATableTakesTheLowestFreePlacesAndClosingFreesThem)
{
    DT_TABLE other;
    // The table needs two neighbouring places. With 0, 1 and 3 taken, the lowest free pair is 4
    // and 5, and both then point to the same table. Closing by number 4 frees both.
    KelSetTable(0, &other);
    KelSetTable(1, &other);
    KelSetTable(3, &other);
    int datno_seen = -2;
    // The peer already finds number 4 in the table block, so the places must be chosen before the
    // request is packed.
    db.on(DbTableOpen, [&](PeerExchange& call) {
        datno_seen = call.request().value<DtTableBlock>(0)->get()->datno;
    });
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableOpen, {&table}), 0u);
    EXPECT_EQ(datno_seen, 4); // 2 and 3 are not both free
    EXPECT_EQ(table.datno, 4);
    EXPECT_EQ(KelGetTable(4), &table);
    EXPECT_EQ(KelGetTable(5), &table);
    EXPECT_EQ(KelGetDatno("Stock"), 4);

    EXPECT_EQ(api_send(KelGetServerDb(), DbTableClose, {4}), 0u);
    EXPECT_EQ(KelGetTable(4), nullptr);
    EXPECT_EQ(KelGetTable(5), nullptr);
    EXPECT_EQ(KelGetTable(3), &other);
    // Closed: requests on it are refused before anything is sent.
    EXPECT_EQ(api_send(KelGetServerDb(), DbTableClose, {4}), word(ERR_MISSING_ARGUMENT));
    EXPECT_THAT(db.requests(), ElementsAre(DbTableOpen, DbTableClose));
}

TEST_F(DatabaseRequests, AutoSequenceValuesLandInTheCallersRecord)
{
    std::vector<MessageHeader> answers;
    db.on(DbRecAdd, [&](PeerExchange& call) {
        // A text is column number, bar, value. 2|17 and 1|-3 are stored, 0|99 names a text column
        // and 7|1 a column that does not exist, and x|5 leaves no trace in the values checked
        // below. The closing 2 has no value, so the 17 in count is replaced by 0.
        for (const char* text : {"2|17", "1|-3", "0|99", "7|1", "x|5", "2"})
            answers.push_back(call.call_back(word(295), text));
    });
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableOpen, {&table}), 0u);
    std::vector<std::byte> record(table.record_size);
    // The six bytes are the five letters and the terminator, which the string comparison at the
    // end relies on.
    std::memcpy(record.data(), "bolts", 6);
    EXPECT_EQ(
        api_send(KelGetServerDb(), DbRecAdd, {table.datno, std::span<std::byte>(record)}), 0u);

    std::int32_t count = 0;
    std::int16_t shelf = 0;
    std::memcpy(&count, record.data() + 20, 4);
    std::memcpy(&shelf, record.data() + 16, 2);
    EXPECT_EQ(count, 0); // the last call-back, "2" without a bar, stored 0
    EXPECT_EQ(shelf, -3);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data()), "bolts"); // a text column
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].error, word(295)); // answered unchanged
    EXPECT_EQ(answers[0].text, "2|17");
}

TEST_F(DatabaseRequests, ClosingWithoutAHostClosesEveryConnection)
{
    ASSERT_EQ(api_send(KelGetServerDb(), DbTableOpen, {&table}), 0u);
    // An empty slot stands in place of a host name, so the request is not limited to one host.
    // Sent again with no connection left, it answers ERR_END.
    EXPECT_EQ(api_send(KelGetServerDb(), DbServerClose, {WireSlot()}), 0u);
    EXPECT_EQ(KelGetServerDb()->slots[0].address, 0u);
    EXPECT_THAT(db.requests(), ElementsAre(DbTableOpen, DbServerClose));
    EXPECT_EQ(api_send(KelGetServerDb(), DbServerClose, {WireSlot()}), word(ERR_END));
}

} // namespace
