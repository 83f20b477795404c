// Page renumbering against the main-server stand-in, and the replace-or-insert question.
#include "client/lib/tests/paged_list_support.h"
#include "client/lib/taswcf/renumber.h"
#include "client/lib/taswcf/taswcf_ids.h"

#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace win;
using namespace paged_test;

namespace {

class Renumbering : public PagedListTest {
protected:
    void SetUp() override
    {
        PagedListTest::SetUp();
        start_seeded();
        auto cabinet = test_server->cabinet("CAB1");
        document = cabinet->add_document("renumbered");
    }

    // Pages with the numbers given, each tagged (in its side bits) with its first number.
    void add_pages(std::initializer_list<int> numbers)
    {
        auto cabinet = test_server->cabinet("CAB1");
        for (int n : numbers)
            cabinet->add_page(document, {}, static_cast<std::int16_t>(n), static_cast<char>(n));
    }

    // The document's pages: number by first number.
    std::map<int, int> pages()
    {
        std::map<int, int> out;
        image_t page;
        page.image_docid = document.doc_docid.view();
        page.image_docseq = document.doc_docseq;
        for (ErrorWord rc = walk(SvrRecFirst, page); rc == 0; rc = walk(SvrRecNext, page))
            out[page.image_comp] = page.image_page;
        return out;
    }

    static ErrorWord walk(int request, image_t& page)
    {
        return api_send(KelGetServerKel(), request, {10052, &page, 17, WireSlot()});
    }

    image_t page_numbered(int n)
    {
        image_t page;
        page.image_docid = document.doc_docid.view();
        page.image_docseq = document.doc_docseq;
        page.image_page = static_cast<std::int16_t>(n);
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10052, &page, WireSlot()}), 0u);
        return page;
    }

    std::string id() const { return document.doc_docid.str(); }
    std::int16_t seq() const { return document.doc_docseq; }

    doc_t document;
};

TEST_F(Renumbering, InsertingBeforeAPageMovesItAndTheRestOutOfTheWay)
{
    add_pages({1, 2, 3, 4, 5});
    EXPECT_EQ(TasRenumberSave(owner, 3, id(), seq()), 3);
    EXPECT_EQ(pages(), (std::map<int, int> {{1, 1}, {2, 2}, {3, -3}, {4, -4}, {5, -5}}));
    test_server->cabinet("CAB1")->add_page(document, {}, 3, 30); // the new page
    EXPECT_EQ(TasRenumberRestore(owner, 1, id(), seq()), 3);
    // The moved pages follow the highest positive page, in their old order.
    std::map<int, int> after = pages();
    EXPECT_EQ(after[4], 5);
    EXPECT_EQ(after[5], 6);
    EXPECT_EQ(after[3], 4);
    EXPECT_EQ(after[30], 3);
    EXPECT_EQ(after.size(), 6u);
    EXPECT_TRUE(ui.message_boxes().empty());
}

TEST_F(Renumbering, RenumberAllClosesTheGapsStepApart)
{
    add_pages({2, 7, 9});
    EXPECT_EQ(TasRenumberAll(owner, 10, id(), seq()), 3);
    EXPECT_EQ(pages(), (std::map<int, int> {{2, 10}, {7, 20}, {9, 30}}));
    EXPECT_FALSE(TasIsTimeoutCursorOn());
}

TEST_F(Renumbering, LeftOverNegativePagesAskFirst)
{
    add_pages({-1, 2, 3});
    // Cancel changes nothing.
    ui.escape_message_box();
    EXPECT_EQ(TasRenumberSave(owner, 2, id(), seq()), -1);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_NE(ui.message_boxes()[0].request.text.find("renumbered by another user."),
        std::string::npos);
    EXPECT_EQ(pages(), (std::map<int, int> {{-1, -1}, {2, 2}, {3, 3}}));
    // OK restores the lost page after the last one, then makes room.
    ui.answer_message_box(IDOK);
    EXPECT_EQ(TasRenumberSave(owner, 2, id(), seq()), 3);
    EXPECT_EQ(pages(), (std::map<int, int> {{-1, -4}, {2, -2}, {3, -3}}));
}

TEST_F(Renumbering, MappedDetailLineFormsAreNeverRenumbered)
{
    add_pages({1, 2});
    image_t form = page_numbered(2);
    image_t before = form;
    form.image_type = 'M';
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecUpdate, {10051, &form, &before, WireSlot()}), 0u);
    ui.accept_message_box();
    EXPECT_EQ(TasRenumberAll(owner, 10, id(), seq()), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text,
        "This document contains mapped detail line forms (FormD).\nThese pages cannot be "
        "renumbered.");
    ui.accept_message_box();
    EXPECT_EQ(TasRenumberOne(owner, page_numbered(2), 5), 0);
    EXPECT_EQ(ui.message_boxes()[1].request.text,
        "This page is a mapped detail line form (FormD).\nIt cannot be renumbered.");
    EXPECT_EQ(pages(), (std::map<int, int> {{1, 1}, {2, 2}}));
    EXPECT_FALSE(TasIsTimeoutCursorOn());
}

// Two clients at once: the second holds the page as it read it before the first moved it.
// The server refuses to put it onto a number another page has, so the pass fails instead of
// overwriting.
TEST_F(Renumbering, TwoClientsNeverOverwriteAPage)
{
    add_pages({1, 2, 3});
    const image_t stale_three = page_numbered(3);
    const image_t stale_two = page_numbered(2);
    EXPECT_EQ(TasRenumberSave(owner, 3, id(), seq()), 1); // 3 -> -3

    const std::string port = "KELSVR_PORT=" + std::to_string(server->port());
    const std::string temporary = "KELTMP=" + dir.str("tmp");
    // The child's copy of the driver answers its two error boxes.
    ui.accept_message_box();
    ui.accept_message_box();
    const pid_t child = fork();
    if (child == 0) try {
        reset_client_libraries();
        zun_putenv(port);
        zun_putenv(temporary);
        if (login() != 0)
            std::_Exit(1);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        if (api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}) != 0)
            std::_Exit(2);
        // Its own move of page 3 and its move of page 2 onto -3: both refused.
        if (TasRenumberOne(nullptr, stale_three, -3) != 0)
            std::_Exit(3);
        if (TasRenumberOne(nullptr, stale_two, -3) != 0)
            std::_Exit(4);
        // The second refusal is the server's: the number is taken.
        std::_Exit(ui.message_boxes().size() == 2
                    && ui.message_boxes()[1].request.text.find("110") != std::string::npos
                ? 0
                : 5);
    } catch (...) {
        std::_Exit(6);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pages(), (std::map<int, int> {{1, 1}, {2, 2}, {3, -3}}));
}

TEST_F(Renumbering, ReplaceOrInsert)
{
    const struct {
        int button;
        int answer;
    } cases[] = {{101, 1}, {102, 2}, {IDCANCEL, 0}};
    for (const auto& c : cases) {
        ui.then([&] {
            const HWND box = ui.dialog("DIALOG_REPLACE");
            EXPECT_EQ(GetWindowText(box), "Replace or Insert");
            EXPECT_EQ(ui.text(box, IDC_REPLACE_TEXT),
                "Would you like to replace the current page or insert pages before the "
                "current page?");
            ui.click(box, c.button);
        });
        EXPECT_EQ(TasReplaceInsert(owner), c.answer) << c.button;
    }
}

} // namespace
