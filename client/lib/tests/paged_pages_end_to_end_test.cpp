// A dialog with two page lists end to end: the first filled by the server from the seeded
// cabinet's page table, paged and marked across pages, its marked pages copied into the
// second; shown by the Qt view offscreen for one screenshot.
#include "client/lib/tests/paged_list_support.h"
#include "platform/win/qt/qt_view.h"

#include <cstdlib>
#include <filesystem>

using namespace win;
using namespace paged_test;

namespace {

std::string page_row(std::span<const std::byte> record)
{
    IPage page;
    std::memcpy(&page, record.data(), std::min(record.size(), sizeof page));
    return page.docid.str() + " page " + std::to_string(page.page);
}

TEST_F(PagedListTest, PageListsFilledPagedMarkedAndCopied)
{
    start_seeded();
    const doc_t& document = seed.documents[0];
    test_server->cabinet("CAB1")->add_pages(document, 37); // pages 11 .. 47 after 1, 2, 10
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(ensure_widget_application());
    QtView view(&ui);
    dialog = make_dialog(owner, LBS_MULTIPLESEL, 0);
    ASSERT_NE(dialog, nullptr);

    PagedList* pages = TasOpenList(
        LIST_PAGES, 0, -1, 0, page_row, dialog, IDC_LIST, IDC_BAR, 10, 1);
    PagedList* chosen = TasOpenList(
        LIST_PAGES, 1, -1, 0, page_row, dialog, IDC_LIST2, IDC_BAR2, 10, 0);
    ASSERT_NE(pages, nullptr);
    ASSERT_NE(chosen, nullptr);
    routing().lists = {pages, chosen};
    image_t key;
    key.image_docid = document.doc_docid.view();
    key.image_docseq = document.doc_docseq;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListFill, {pages->handle, 10052, &key, 17}), 0u);
    TasRefreshList(pages, 0);
    TasRefreshList(chosen, 0);
    EXPECT_EQ(pages->count, 40);
    EXPECT_EQ(range(), std::make_pair(0, 30));
    const std::string id = document.doc_docid.str();
    EXPECT_EQ(shown().front(), id + " page 1");

    // Marks on the first page and, after paging down with the keys, on the second.
    ui.pick(dialog, IDC_LIST, 1);
    ui.focus(dialog, IDC_LIST);
    ui.key(VK_NEXT);
    ui.pump();
    EXPECT_EQ(pages->top, 10);
    ui.pick(dialog, IDC_LIST, 4);
    ui.pump();
    EXPECT_EQ(pages->selected, 2);
    EXPECT_EQ(ui.selected(dialog, IDC_LIST), (std::vector<int> {4}));

    ASSERT_EQ(TasListCopySelectedItems(pages, chosen), 1);
    EXPECT_EQ(shown(IDC_LIST2),
        (std::vector<std::string> {id + " page 2", id + " page 22"}));
    EXPECT_EQ(range(IDC_BAR2), std::make_pair(0, 0));
    EXPECT_TRUE(ui.message_boxes().empty());

    view.sync();
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/lib/paged_page_lists.png";
    ui.screenshot(dialog, path);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    DestroyWindow(dialog);
}

} // namespace
