// Document search, page hits, the audit trail, duplex binding, cabinet passwords and the
// login policy, through the client library over loopback.
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/server/private_store.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;

ErrorWord send(int request, std::initializer_list<WireSlot> arguments)
{
    return api_send(KelGetServerKel(), request, arguments);
}

std::int16_t open_list(int kind)
{
    std::int16_t id = -1;
    EXPECT_EQ(send(SvrListOpen, {kind, &id, 0, -1, 0}), 0u);
    return id;
}

// n stays -1 when the request fails; that equals no expected count and makes elements() loop zero
// times.
std::int32_t count(std::int16_t list)
{
    std::int32_t n = -1;
    EXPECT_EQ(send(SvrListCount, {list, &n}), 0u);
    return n;
}

template <class E> std::vector<E> elements(std::int16_t list)
{
    std::vector<E> out;
    for (std::int32_t i = 0, n = count(list); i < n; ++i) {
        E element;
        EXPECT_EQ(send(SvrListGetPos, {list, i, &element}), 0u);
        out.push_back(element);
    }
    return out;
}

// Each document becomes id.sequence, such as "D007.2". A set ignores the order but would also hide
// a document listed twice, which is why the table of cases compares count().
std::set<std::string> document_ids(std::int16_t list)
{
    std::set<std::string> ids;
    for (const IDocument& d : elements<IDocument>(list))
        ids.insert(std::string(d.docid.view()) + "." + std::to_string(d.docseq));
    return ids;
}

ErrorWord open_cabinet(const std::string& name)
{
    cab_t cabinet;
    cabinet.cab_cabid = name;
    return send(SvrOpenCab, {&cabinet});
}

std::string id_of(int i)
{
    char text[8];
    std::snprintf(text, sizeof text, "D%03d", i);
    return text;
}

// Searches one fixed stock of 50 documents. start_search() fills the server and opens three lists;
// search() refills them, and the tests read the result from the lists, since the answer word tells
// only success or an error.
class SearchTest : public KelServerTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the ini must exist to be edited, and the edit must
        // come before start(). The 12 replaced characters are "[Options I]" and its newline. Tests
        // thus begin with case ignored and no limit on matches, and turn either on later with
        // SvrSetOption.
        KelServerTest::SetUp();
        const fs::path ini = fs::path(root) / "north" / "kelsvr.ini";
        std::string text = read_file(ini);
        text.replace(text.find("[Options I]\n"), 12, "[Options I]\nCase Sensitive=\nMatch Limit=0\n");
        write_file(ini, text);
    }

    // A cabinet SRCH of 50 documents D000-D048 and D007.2; D000-D009 in folder FA, D010-D019
    // in FB; every fifth description holds "ACME"; document i is dated 2024001 + i; each has
    // one page whose text names it, D012's holding "needle" twice and D030's once.
    void start_search()
    {
        start();
        // The cabinet is filled directly on the server, without client requests, and the handle is
        // given up with reset() before the client opens SRCH.
        auto cabinet = test_server->cabinet("SRCH");
        const fol_t fa = cabinet->add_folder("first folder", "FA");
        const fol_t fb = cabinet->add_folder("second folder", "FB");
        // Of these 49 documents, 0, 5 and so on up to 45 are the ten with ACME, and the other 39
        // read "note i". From D020 on they lie in no folder.
        for (int i = 0; i < 49; ++i) {
            const doc_t d = cabinet->add_document(
                i % 5 == 0 ? "Invoice ACME " + std::to_string(i) : "note " + std::to_string(i),
                2024001 + i, id_of(i));
            if (i < 10)
                cabinet->link(fa, d);
            else if (i < 20)
                cabinet->link(fb, d);
            std::string text = "page of document " + id_of(i);
            if (i == 12)
                text = "the needle and another needle here";
            if (i == 30)
                text = "a needle";
            cabinet->add_page(d, text);
        }
        // The same id again gets sequence 2. With date 1 and neither folder nor page, it is not
        // counted in the folder, date and contents cases.
        cabinet->add_document("second of seven", 1, "D007");
        cabinet.reset();
        ASSERT_EQ(login(), 0u);
        ASSERT_EQ(open_cabinet("SRCH"), 0u);
        folders = open_list(LIST_FOLDERS);
        documents = open_list(LIST_DOCUMENTS);
        pages = open_list(LIST_PAGES);
    }

    // A test names just the fields it needs, in the order declared here, as designated
    // initialisers demand. A field left empty or 0 sets no condition.
    struct Criteria {
        std::string folder_id {};
        std::string document_id {};
        std::string folder_text {};
        std::string document_text {};
        std::string page_text {};
        std::string contents {};
        std::int32_t document_from = 0, document_to = 0;
        bool last = false;
        bool without_folders = false;
    };

    // Taken by value because the slots need addresses of strings that are not const, while the
    // table of cases is. A folder list of -1 stands for none; documents and pages are filled all
    // the same.
    ErrorWord search(Criteria c)
    {
        const std::int16_t folder_list = c.without_folders ? std::int16_t(-1) : folders;
        return send(SvrDocumentSearch,
            {char(c.last ? 1 : 0), &c.folder_id, &c.document_id, &c.folder_text, &c.document_text,
                &c.page_text, &c.contents, 0, 0, c.document_from, c.document_to, folder_list,
                documents, pages});
    }

    std::int16_t folders = -1, documents = -1, pages = -1;
};

using DocumentSearch = SearchTest;
using PageHits = SearchTest;

} // namespace

TEST_F(DocumentSearch, CriteriaFillTheListsTheyAreGiven)
{
    start_search();
    std::set<std::string> first_ten;
    for (int i = 0; i < 10; ++i)
        first_ten.insert(id_of(i) + ".1");
    struct Case {
        const char* what;
        Criteria criteria;
        std::size_t documents;
    };
    // "^note 1" finds note 1, 11 to 14 and 16 to 19, nine in all, since 10 and 15 are ACME
    // descriptions. The date range includes both ends: 2024010 is D009 and 2024019 is D018, which
    // makes ten. "{D01}" finds nothing although D010 to D019 contain it, and the unclosed bracket
    // is matched as plain text instead of failing as a pattern.
    const Case cases[] = {
        {"folder id", {.folder_id = "FA"}, 10},
        {"exact id", {.document_id = "{D012}"}, 1},
        {"exact id is no substring", {.document_id = "{D01}"}, 0},
        {"id and sequence", {.document_id = "D007.2"}, 1},
        {"description, any case", {.document_text = "acme"}, 10},
        {"anchored", {.document_text = "^note 1"}, 9},
        {"dates", {.document_from = 2024010, .document_to = 2024019}, 10},
        {"page contents", {.contents = "needle"}, 2},
        {"a pattern character is itself", {.document_text = "acme ["}, 0},
        {"star means all", {.document_id = "*"}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one set of lists, so each count also shows that a search replaces what
        // the one before had left.
        ASSERT_EQ(search(c.criteria), 0u);
        EXPECT_EQ(count(documents), static_cast<std::int32_t>(c.documents));
    }
    ASSERT_EQ(search({.folder_id = "FA"}), 0u);
    EXPECT_EQ(document_ids(documents), first_ten);
    ASSERT_EQ(count(folders), 1);
    EXPECT_EQ(elements<IFolder>(folders)[0].folid.view(), "FA");
    ASSERT_EQ(search({.document_id = "D007.2"}), 0u);
    EXPECT_EQ(document_ids(documents), (std::set<std::string> {"D007.2"}));
    ASSERT_EQ(search({.contents = "needle", .without_folders = true}), 0u);
    EXPECT_EQ(document_ids(documents), (std::set<std::string> {"D012.1", "D030.1"}));
    // D012 holds the word twice, but its page is listed once.
    EXPECT_EQ(count(pages), 2);

    // Case Sensitive.
    std::string option = "Case Sensitive", on = "*";
    ASSERT_EQ(send(SvrSetOption, {'I', &option, &on}), 0u);
    // The descriptions hold ACME in capitals, so small letters now find nothing. The search after
    // this one leaves the ten ACME documents in the lists for the narrowing that follows.
    ASSERT_EQ(search({.document_text = "acme"}), 0u);
    EXPECT_EQ(count(documents), 0);
    ASSERT_EQ(search({.document_text = "ACME"}), 0u);
    EXPECT_EQ(count(documents), 10);

    // The last-result flag narrows the lists' current elements.
    ASSERT_EQ(search({.document_from = 2024001, .document_to = 2024021, .last = true}), 0u);
    // The dates alone cover D000 to D020, 21 documents; of those, only the five already in the
    // list remain.
    EXPECT_EQ(document_ids(documents),
        (std::set<std::string> {"D000.1", "D005.1", "D010.1", "D015.1", "D020.1"}));

    // Match Limit truncates and answers 252.
    std::string limit = "Match Limit", five = "5";
    ASSERT_EQ(send(SvrSetOption, {'I', &limit, &five}), 0u);
    // All 50 descriptions contain an "e", so the limit of 5 does cut the result. The answer is an
    // error number, yet five documents stay in the list.
    EXPECT_EQ(KelErrNo(search({.document_text = "e"})), 252);
    EXPECT_EQ(count(documents), 5);
}

TEST_F(PageHits, AreTheOccurrencesOfTheLastContentsTerm)
{
    start_search();
    const std::int16_t hits = open_list(LIST_MATCHES);
    image_t page;
    page.image_docid = "D012";
    page.image_docseq = 1;
    page.image_page = 1;
    // No content search yet: no elements.
    ASSERT_EQ(send(SvrPageHits, {&page, hits}), 0u);
    EXPECT_EQ(count(hits), 0);

    // The server remembers the term from this search for SvrPageHits. Capitals find the small
    // letters because case is still ignored.
    ASSERT_EQ(search({.contents = "NEEDLE"}), 0u);
    ASSERT_EQ(send(SvrPageHits, {&page, hits}), 0u);
    std::vector<std::pair<int, int>> found;
    for (const IMatch& match : elements<IMatch>(hits)) {
        EXPECT_EQ(match.docid.view(), "D012");
        found.emplace_back(match.long1, match.long2);
    }
    // Positions count from 0 and both ends belong to the hit: in "the needle and another needle
    // here" the first word runs from 4 to 9 and the second from 23 to 28.
    EXPECT_EQ(found, (std::vector<std::pair<int, int>> {{4, 9}, {23, 28}}));

    image_t missing = page;
    missing.image_page = 9;
    EXPECT_EQ(KelErrNo(send(SvrPageHits, {&missing, hits})), 105);
}

namespace {

class Audit : public KelServerTest {
protected:
    void start_seeded()
    {
        start();
        seed = kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        ASSERT_EQ(open_cabinet("CAB1"), 0u);
    }
    kelsvr::testing::StandardSeed seed;
};

} // namespace

TEST_F(Audit, EntriesKeepTheSummaryThatTheAuditListReads)
{
    start_seeded();
    std::string id(seed.documents[0].doc_docid.view());
    const std::int16_t sequence = seed.documents[0].doc_docseq;
    // Three entries of V and one of P: the summary counts them together, whatever the action, so
    // it must reach 4.
    for (char action : {'V', 'V', 'V', 'P'})
        ASSERT_EQ(send(SvrAuditEntry, {'D', &id, sequence, action, WireSlot()}), 0u);

    // The setup row is found by the cabinet and the letter D. Its number, ausetup_short1, is then
    // the first part of the key of both the summary and the single entries.
    ausetup_t setup;
    setup.ausetup_text1 = "kx";
    setup.ausetup_text2 = "CAB1";
    setup.ausetup_ch = 'D';
    ASSERT_EQ(send(SvrRecRead, {10024, &setup, WireSlot()}), 0u);
    ausum_t summary;
    summary.ausum_short1 = setup.ausetup_short1;
    summary.ausum_text1 = id;
    summary.ausum_short2 = sequence;
    ASSERT_EQ(send(SvrRecRead, {10026, &summary, WireSlot()}), 0u);
    EXPECT_EQ(summary.ausum_short3, 4);
    EXPECT_EQ(summary.ausum_text2.view(), "admin");
    autrans_t trail;
    trail.autrans_short1 = setup.ausetup_short1;
    trail.autrans_text1 = id;
    trail.autrans_short2 = sequence;
    std::int32_t entries = 0;
    ASSERT_EQ(send(SvrRecCount, {10028, &trail, 20, &entries}), 0u);
    EXPECT_EQ(entries, 4);

    const std::int16_t list = open_list(LIST_DOCUMENTS);
    std::string anyone;
    // An empty name stands for any user. The range 3 to 5 takes in the summary's count of 4; the
    // range 5 to 9 does not and leaves the list empty. Asking for ann finds nothing because admin
    // made the entries.
    ASSERT_EQ(send(SvrAuditList, {list, &anyone, 0, 0, std::int16_t(3), std::int16_t(5)}), 0u);
    ASSERT_EQ(count(list), 1);
    EXPECT_EQ(elements<IDocument>(list)[0].docid.view(), id);
    ASSERT_EQ(send(SvrAuditList, {list, &anyone, 0, 0, std::int16_t(5), std::int16_t(9)}), 0u);
    EXPECT_EQ(count(list), 0);
    std::string other = "ann";
    ASSERT_EQ(send(SvrAuditList, {list, &other, 0, 0, std::int16_t(0), std::int16_t(0)}), 0u);
    EXPECT_EQ(count(list), 0);
}

namespace {

using Binding = KelServerTest;

image_t side_page(std::int16_t number, char side)
{
    image_t page;
    page.image_docid = "DUPLEX";
    page.image_docseq = 1;
    page.image_page = number;
    page.image_type = 'T';
    page.image_comp = side;
    return page;
}

// Gives type, number and side, as in "T1f". Fillers made by the server have type B, so the blank
// back after page 3 reads "B4b". Of the bits under 0x30, 0x10 alone means a front.
std::string shown(const image_t& page)
{
    return std::string(1, page.image_type) + std::to_string(page.image_page)
        + ((page.image_comp & 0x30) == 0x10 ? "f" : "b");
}

} // namespace

TEST_F(Binding, FillersAndDropsFollowTheWalk)
{
    start();
    ASSERT_EQ(login(), 0u);
    // 1/2 a pair; 3 a front without its back; 5/6 a pair with 6 repeated; 8 a back without
    // its front.
    const std::vector<image_t> walk = {side_page(1, 0x10), side_page(2, 0x20), side_page(3, 0x10),
        side_page(5, 0x10), side_page(6, 0x20), side_page(6, 0x20), side_page(8, 0x20)};
    std::vector<std::string> printed;
    image_t previous;
    bool has_previous = false;
    for (const image_t& each : walk) {
        image_t current = each;
        // An answer of 0 means a filler is due, and the request has then overwritten previous with
        // it, which is why previous is printed. At page 5 the lone front 3 turns into B4b. The
        // back is asked for first, since it closes the old sheet before the new one begins.
        if (has_previous && send(SvrBoundMissingBack, {&previous, &current}) == 0)
            printed.push_back(shown(previous));
        // Asked without looking at has_previous, since a walk may begin with a back that lacks its
        // front. At page 8 this turns previous from T6b into B7f.
        if (send(SvrBoundMissingFront, {&previous, &current}) == 0)
            printed.push_back(shown(previous));
        // A non-zero answer marks a repeat. The second 6 is skipped here and previous stays as it
        // was, ready for page 8.
        if (has_previous && send(SvrBoundIsNotDup, {&previous, &current}) != 0)
            continue;
        printed.push_back(shown(current));
        previous = current;
        has_previous = true;
    }
    // The empty slot says that no page follows. This walk ends on a back, so nothing is added.
    if (send(SvrBoundMissingBack, {&previous, WireSlot()}) == 0)
        printed.push_back(shown(previous));
    EXPECT_EQ(printed,
        (std::vector<std::string> {"T1f", "T2b", "T3f", "B4b", "T5f", "T6b", "B7f", "T8b"}));

    // A front at the end of the walk gets its blank back.
    image_t last = side_page(9, 0x10);
    ASSERT_EQ(send(SvrBoundMissingBack, {&last, WireSlot()}), 0u);
    EXPECT_EQ(shown(last), "B10b");
}

namespace {

class CabinetPassword : public KelServerTest {
protected:
    void start_protected()
    {
        start();
        kelsvr::testing::seed_standard(*test_server);
        test_server->grant("ann", "CAB1", 0x00FF, 0x0100); // no update right
        test_server->locked([&] {
            ASSERT_TRUE(kelsvr::set_cabinet_password(
                test_server->host("north").secrets, "CAB1", 0, {"K1", KelEncrypt("K1 right")}));
        });
    }

    // Opens CAB1 answering the password question with the form (or the whole text given).
    ErrorWord open_with(const std::string& answer_text, ErrorWord answer_word = word(251))
    {
        // Cleared so that a question from an earlier open cannot pass for this one. The trap
        // refers to this object, so it is taken out again before the helper returns. Questions
        // other than 260 go back unchanged.
        asked.clear();
        KelInitTrap([&, answer_text, answer_word](ErrorWord question, std::string& text) {
            if (KelErrNo(question) != 260)
                return question;
            asked = text;
            text = answer_text;
            return answer_word;
        });
        const ErrorWord result = open_cabinet("CAB1");
        KelInitTrap(nullptr);
        return result;
    }

    std::string asked;
};

} // namespace

TEST_F(CabinetPassword, TheServerJudgesTheAnswer)
{
    start_protected();
    const std::string right = KelEncrypt("K1 right");
    const std::string changed = KelEncrypt("K1 changed");
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u);
    // The answer has three fields parted by bars: cabinet, key name and scrambled password. The
    // word 251 hands the text in for judging, while 252 calls the open off and comes back as its
    // result.
    EXPECT_EQ(open_with("CAB1|K1|" + right), 0u);
    EXPECT_EQ(asked, "CAB1|K1|" + right);
    EXPECT_EQ(KelErrNo(open_with("CAB1|K1|" + changed)), 78); // a change without the right
    EXPECT_EQ(KelErrNo(open_with("CAB1|K1")), 78); // a missing field
    EXPECT_EQ(KelErrNo(open_with("CAB1|K1|" + std::string(40, 'x'))), 78); // too wide
    EXPECT_EQ(KelErrNo(open_with("CAB1|K1|" + right, word(252))), 252);
    ASSERT_EQ(logout(), 0u);

    ASSERT_EQ(login(), 0u);
    // A text that differs from the stored password counts as a change, which the administrator may
    // make and ann may not. The second open shows that it was stored, as the question then carries
    // the new value.
    EXPECT_EQ(open_with("CAB1|K1|" + changed), 0u); // the administrator's change is kept
    EXPECT_EQ(open_with("CAB1|K1|" + changed), 0u);
    EXPECT_EQ(asked, "CAB1|K1|" + changed);
    EXPECT_EQ(KelErrNo(open_with("CAB1|K1|" + right)), 0); // and may be changed back
}

namespace {

class LoginPolicy : public KelServerTest {
protected:
    // The sixth field of the option row, 3, is the number of failures after which an account is
    // locked.
    void start_with_limit()
    {
        start();
        test_server->add_user("ann", "apple");
        test_server->add_user("bob", "pear");
        test_server->add_setup_row("north", "SSPASSOPT", "S", "0:0:0:0:0:3:0");
    }

    // The two requests differ in their slots: an update has one more, for the older image, which
    // stays empty here.
    static ErrorWord write_row(int request, const std::string& row, const std::string& key,
        const std::string& value)
    {
        abva_t record;
        record.abva_class = row;
        record.abva_key = key;
        record.abva_value = value;
        if (request == SvrRecAdd)
            return send(SvrRecAdd, {10000, &record, WireSlot()});
        return send(SvrRecUpdate, {10000, &record, WireSlot(), WireSlot()});
    }
};

} // namespace

TEST_F(LoginPolicy, TheServerCountsFailuresAndLocks)
{
    start_with_limit();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KelErrNo(login("127.0.0.1", "wrong", "ann")), 78);
    // The password is right this time, but a locked account gets the same 78 as a wrong one.
    EXPECT_EQ(KelErrNo(login("127.0.0.1", "apple", "ann")), 78); // locked

    // Only the administrator (or the policy account) writes another user's lockout row.
    ASSERT_EQ(login("127.0.0.1", "pear", "bob"), 0u);
    EXPECT_EQ(KelErrNo(write_row(SvrRecAdd, "SSLOCKOUT", "ann", "0")), 40);
    EXPECT_EQ(KelErrNo(write_row(SvrRecAdd, "SSPASSOPT", "S", "0:0:0:0:0:0:0")), 40);
    EXPECT_EQ(write_row(SvrRecAdd, "SSLOCKOUT", "bob", "0"), 0u); // its own
    ASSERT_EQ(logout(), 0u);
    EXPECT_EQ(KelErrNo(login("127.0.0.1", "apple", "ann")), 78);

    ASSERT_EQ(login(), 0u);
    // A count of 0 written by the administrator lifts the lock. The history row after it is
    // planted for the change tried below, which offers the same old password again.
    ASSERT_EQ(write_row(SvrRecAdd, "SSLOCKOUT", "ann", "0"), 0u);
    ASSERT_EQ(write_row(SvrRecAdd, "SSPASSHIST", "ann:00000", KelEncrypt("old")), 0u);
    ASSERT_EQ(logout(), 0u);
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u); // unlocked

    // A remembered password is refused at the change.
    ssuser_t user;
    user.ssuser_userid = "ann";
    ASSERT_EQ(send(SvrRecRead, {10016, &user, WireSlot()}), 0u);
    // The older image for both updates. It still fits at the second one because the refused update
    // stored nothing.
    ssuser_t before = user;
    user.ssuser_text2 = KelEncrypt("old");
    EXPECT_EQ(KelErrNo(send(SvrRecUpdate, {10015, &user, &before, WireSlot()})), 78);
    EXPECT_EQ(KelErrLoc().text, "Password has been used.");
    user.ssuser_text2 = KelEncrypt("fresh");
    EXPECT_EQ(send(SvrRecUpdate, {10015, &user, &before, WireSlot()}), 0u);
    ASSERT_EQ(logout(), 0u);

    // Another user's password history shows blank.
    ASSERT_EQ(login("127.0.0.1", "pear", "bob"), 0u);
    abva_t history;
    history.abva_class = "SSPASSHIST";
    history.abva_key = "ann:00000";
    // The read itself succeeds; only the value is held back.
    ASSERT_EQ(send(SvrRecRead, {10001, &history, WireSlot()}), 0u);
    EXPECT_EQ(history.abva_value.view(), "");
}

// Compare the administrator in the test above: a lockout row with count 0 is accepted from both
// accounts, but only the administrator's unlocks ann.
TEST_F(LoginPolicy, ThePolicyAccountOnlyCountsFailedLogins)
{
    // The fixture's server is replaced before anything is started, because the policy account
    // comes from its settings; start_with_limit() then starts and fills the new one.
    test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("keeper"), "PolicyAccount=keeper\n");
    start_with_limit();
    test_server->add_user("keeper", "gate");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KelErrNo(login("127.0.0.1", "wrong", "ann")), 78);

    ASSERT_EQ(login("127.0.0.1", "gate", "keeper"), 0u);
    // It writes other users' lockout rows, and nothing else of theirs.
    EXPECT_EQ(write_row(SvrRecAdd, "SSLOCKOUT", "ann", "0"), 0u);
    EXPECT_EQ(KelErrNo(write_row(SvrRecAdd, "SSPASSOPT", "S", "0:0:0:0:0:0:0")), 40);
    EXPECT_EQ(KelErrNo(write_row(SvrRecAdd, "SSPASSEXP", "ann", "2000001")), 40);
    EXPECT_EQ(KelErrNo(write_row(SvrRecAdd, "SSPASSHIST", "ann:00000", "x")), 40);
    ssuser_t user;
    user.ssuser_userid = "ann";
    ASSERT_EQ(send(SvrRecRead, {10016, &user, WireSlot()}), 0u);
    EXPECT_EQ(user.ssuser_text2.view(), ""); // another user's stored form is not shown
    ssuser_t before = user;
    user.ssuser_text2 = KelEncrypt("mine");
    // Refused with 40 for want of the right to change another user, not with the 78 that a
    // remembered password gives.
    EXPECT_EQ(KelErrNo(send(SvrRecUpdate, {10015, &user, &before, WireSlot()})), 40);
    ASSERT_EQ(logout(), 0u);

    // Its lockout row of count 0 did not unlock the account.
    EXPECT_EQ(KelErrNo(login("127.0.0.1", "apple", "ann")), 78);
}
