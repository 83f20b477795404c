// The list library's phone-book look-up (the fax folder's book when faxing is local, else the
// server) and the sort that brings equal phone ids together.
#include "outside/kellist/fax_lists.h"
#include "outside/kellist/kellist.h"

#include "api/core/wire/list_objects.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/fax/testing/fax_world.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs each test against a server on its own root, logged in, with the list library's process-wide
// state cleared before and after.
class KellistFax : public KelServerTest {
protected:
    void SetUp() override
    {
        KelServerTest::SetUp();
        // Local lists and the holding switch outlive a test, so whatever an earlier one left is
        // dropped here.
        kellist_reset();
        // A root of its own, whose host knows the fax device's "Local" option.
        test_server.reset();
        root = dir.str("fax_root");
        test_server = std::make_unique<kelsvr::testing::TestServer>(root, "[Options F]\nLocal=*\n");
        start();
        ASSERT_EQ(login(), 0u);
    }
    void TearDown() override
    {
        kellist_reset();
        KelServerTest::TearDown();
    }
};

// A page element whose folder id field holds the id.
IPage page_with(const std::string& id, std::int16_t sequence)
{
    IPage page;
    // At most 14 of the field's 15 bytes are filled, which leaves room for the ending zero that
    // the sort test needs when it reads gap as a C string.
    std::memcpy(page.gap.data(), id.data(), std::min<std::size_t>(id.size(), 14));
    page.docid = "D";
    page.docseq = sequence;
    return page;
}

TEST_F(KellistFax, SortsALocalListStablyOnTheFolderIdField)
{
    SpiSetLocalList(1);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_PAGES, list, 0, 2, 0), 0u);
    // Only the open looks at the switch; the adds and the sort below still reach the local list
    // through its handle.
    SpiSetLocalList(0);
    const std::pair<const char*, int> added[] = {{"SALES", 1}, {"ACME", 2}, {"SALES", 3}, {"", 4}, {"ACME", 5},
        {"ACMEX", 6}};
    for (const auto& [id, sequence] : added) {
        const IPage page = page_with(id, static_cast<std::int16_t>(sequence));
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&page, 1))), 0u);
    }
    // Position 2 holds SALES.3, which the sort must carry to position 5 together with this path.
    ASSERT_EQ(SpiListSetFile(list, 2, "/tmp/third.tif"), 0u);
    ASSERT_EQ(SpiListSort(list), 0u);
    std::vector<std::string> order;
    for (std::int32_t i = 0; i < 6; ++i) {
        IPage page;
        ASSERT_EQ(SpiListGetPos(list, i, std::as_writable_bytes(std::span(&page, 1))), 0u);
        order.push_back(std::string(page.gap.data()) + "." + std::to_string(page.docseq));
    }
    // The empty id comes first and ACME stands before ACMEX. Equal ids keep the order they were
    // added in: 2 before 5, and 1 before 3.
    EXPECT_EQ(order, (std::vector<std::string> {".4", "ACME.2", "ACME.5", "ACMEX.6", "SALES.1", "SALES.3"}));
    std::string path;
    char temporary = 0;
    ASSERT_EQ(SpiListGetFile(list, 5, path, temporary), 0u);
    EXPECT_EQ(path, "/tmp/third.tif") << "a record's file moves with it";

    // A server list is sorted by the server: one request 123, its answer unchanged.
    std::int16_t server_list = -1;
    ASSERT_EQ(SpiListOpen(LIST_PAGES, server_list, 0, 0, 0), 0u);
    // Drops the open's request, so that the trace holds the sort's alone.
    server->trace().clear();
    const ErrorWord sorted = SpiListSort(server_list);
    const auto sent = server->trace().entries();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, 123);
    // Compared with the error the server logged, not with a fixed number, so the test checks that
    // the answer is passed through.
    EXPECT_EQ(static_cast<int>(KelErrNo(sorted)), sent[0].error);
}

TEST_F(KellistFax, PhoneEntriesComeFromTheFaxFolderWhenFaxingIsLocal)
{
    FaxWorld world;
    IPhoneBook wanted;
    wanted.text1 = "SALES";
    EXPECT_EQ(KelErrNo(SpiGetPhone(wanted)), 230) << "no phone book yet";

    fax::PhoneBookEntry entry;
    entry.phone_id = "SALES";
    entry.group = "clerks";
    entry.user = "ann";
    entry.keywords = "north";
    entry.fax_number = "555 0100";
    entry.alternate_fax = "555 0101";
    entry.texts = {"one", "two", "three", "four"};
    entry.name = "Sales desk";
    entry.email = "sales@example.com";
    entry.password = "s3cret";
    ASSERT_EQ(fax::PhoneBook(world.folder()).put(entry), fax::PhoneBook::Change::done);
    ASSERT_EQ(SpiGetPhone(wanted), 0u);
    // The look-up filled wanted from its id alone; the two conversions are checked in both
    // directions.
    EXPECT_EQ(phone_book_entry(wanted), entry);
    EXPECT_EQ(phone_book_element(entry), wanted);
    IPhoneBook other;
    other.text1 = "ACME";
    // ACME was never put in the book, so a book with entries still answers 230 for an unknown id.
    EXPECT_EQ(KelErrNo(SpiGetPhone(other)), 230);
    {
        // Takes FAX out of the environment for this block only; the look-up then fails with 3
        // instead of 230.
        ScopedProcessEnv no_fax("FAX", nullptr);
        EXPECT_EQ(KelErrNo(SpiGetPhone(wanted)), 3);
    }

    // Not local: one request 77 besides the "Local" read, its answer unchanged.
    std::string option = "Local", value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'F', &option, &value}), 0u);
    server->trace().clear();
    const ErrorWord answered = SpiGetPhone(other);
    const auto sent = server->trace().entries();
    // The look-up reads the option itself on this call, hence two requests, the option first.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request, SvrGetOption);
    EXPECT_EQ(sent[1].request, 77);
    EXPECT_EQ(static_cast<int>(KelErrNo(answered)), sent[1].error);
}

} // namespace
