// The signature exceptions of the current cabinet written as CSV, in this process against the
// main-server stand-in on loopback.
#include "outside/tasusig/tasusig.h"

#include "client/lib/tasutil/login_state.h"
#include "client/lib/tests/client_fixture.h"
#include "spi/list/list_walk.h"
#include "spi/search/custom_search.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Each test gets a server with a freshly built cabinet CAB1, logs in and makes that cabinet
// current, since the export takes no cabinet argument. The five documents differ in page types and
// dates so that each filter has something to keep and something to drop.
class SignatureExceptions : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        // Both resets run again in TearDown, because the client library works inside the test
        // process and a walk or search left over could reach the next test.
        list_walk_reset();
        custom_search_reset();
        start_server();
        fs::create_directories(dir.path() / "out");
        {
            // The block ends the use of the cabinet object before the client logs in and opens the
            // same cabinet.
            auto cabinet = test_server->cabinet("CAB1");
            // A form page and a signed copy; a form page alone; a scan alone; a signature
            // form (an F page beginning "verify("); a form page invoiced in March.
            const doc_t signed_form = cabinet->add_document("Invoice, \"March\"\r\nsecond line", KelStrToDate("03/10/2024"), "A1");
            cabinet->add_page_file(signed_form, 'C', "REPORT\n", 0, 0, 7);
            cabinet->add_page(signed_form);
            const doc_t unsigned_form = cabinet->add_document("open", KelStrToDate("03/11/2024"), "A2");
            cabinet->add_page_file(unsigned_form, 'C', "REPORT\n", 0, 0, 7);
            const doc_t scan = cabinet->add_document("scan", KelStrToDate("03/11/2024"), "B3");
            cabinet->add_page(scan);
            const doc_t signature_form = cabinet->add_document("to sign", KelStrToDate("03/12/2024"), "B4");
            cabinet->add_page_file(signature_form, 'F', "verify(\"x\")\n", 0, 0, 7);
            // The document date lies in April and the invoice date in the description lies in
            // March, so the invoice-date flag alone decides whether a March range finds it.
            const doc_t late = cabinet->add_document("NOTE_late INVDATE_03/20/2024", KelStrToDate("04/01/2024"), "A5");
            cabinet->add_page_file(late, 'C', "REPORT\n", 0, 0, 7);
            // Ties the INVDATE tag in a description to the label "Invoice Date", which is the
            // label the export looks for.
            write_file(fs::path(cabinet->folder()) / "CABINFO", "4.93\n[FieldTags]\nINVDATE=Invoice Date,MM/DD/YYYY\n");
        }
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        // The full record is read by its id first, then opened, then made current; the export
        // depends on all three steps.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10003, &cabinet, WireSlot()}), 0u);
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        IuSetCurrentCab(&cabinet);
    }
    void TearDown() override
    {
        list_walk_reset();
        custom_search_reset();
        ClientLibTest::TearDown();
    }

    std::string csv() const { return dir.str("out/out.csv"); }

    // Splits the CSV into its data rows, without their CR LF. The text must begin with the header
    // line, which is skipped by starting after the first CR LF.
    static std::vector<std::string> rows_of(const std::string& text)
    {
        std::vector<std::string> rows;
        for (std::size_t at = text.find("\r\n") + 2; at < text.size();) {
            std::size_t end = at;
            bool quoted = false;
            // A CR LF ends a row only outside quotes. A doubled quote flips the state twice and
            // leaves it unchanged, so A1's description with its ""March"" and its line break stays
            // in one row.
            while (end < text.size() && (quoted || text.compare(end, 2, "\r\n") != 0))
                quoted = text[end++] == '"' ? !quoted : quoted;
            rows.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return rows;
    }
};

TEST_F(SignatureExceptions, OnlyDocumentsThatNeedASignatureByMask)
{
    struct Case {
        int mask;
        std::vector<std::string> ids;
    };
    // A signature form's form pages are its signature pages: B4 is signed.
    const Case cases[] = {{1, {"A2"}}, {2, {"A1", "B4"}}, {4, {"A1", "A2", "B4"}}, {3, {"A1", "A2", "B4"}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        ASSERT_EQ(IuSignatureCopyExceptionCsv(csv().c_str(), "", "03/01/2024", "03/31/2024", 0, c.mask), 0);
        std::vector<std::string> ids;
        for (const std::string& row : rows_of(read_file(csv())))
            ids.push_back(row.substr(1, row.find('"', 1) - 1));
        EXPECT_EQ(ids, c.ids);
    }
    // The range begins on B4's own date, which shows that the first day counts. A5 falls on the
    // last day but is kept out by the prefix.
    ASSERT_EQ(IuSignatureCopyExceptionCsv(csv().c_str(), "B", "03/12/2024", "04/01/2024", 0, 4), 0);
    EXPECT_THAT(rows_of(read_file(csv())), ElementsAre("\"B4\",\"1\",\"03/12/2024\",\"to sign\",\"1\",\"1\",\"with signature\""));
    // With the invoice date: A5 was invoiced in March.
    ASSERT_EQ(IuSignatureCopyExceptionCsv(csv().c_str(), "A5", "03/01/2024", "03/31/2024", 1, 4), 0);
    // The Date column carries the invoice date that was compared, not the document date of
    // 04/01/2024.
    EXPECT_THAT(rows_of(read_file(csv())), ElementsAre("\"A5\",\"1\",\"03/20/2024\",\"NOTE_late INVDATE_03/20/2024\",\"1\",\"0\",\"without signature\""));
}

TEST_F(SignatureExceptions, ValuesAreQuotedAndAFailedWriteLeavesNothing)
{
    // Begin and end are the same day, so a range of one day must still find A1.
    ASSERT_EQ(IuSignatureCopyExceptionCsv(csv().c_str(), "A1", "03/10/2024", "03/10/2024", 0, 4), 0);
    EXPECT_EQ(read_file(csv()),
        "\"Document\",\"Sequence\",\"Date\",\"Description\",\"Pages\",\"Signature Pages\",\"Status\"\r\n"
        "\"A1\",\"1\",\"03/10/2024\",\"Invoice, \"\"March\"\"\r\nsecond line\",\"2\",\"1\",\"with signature\"\r\n");
    // The line break within A1's description must not count as a second row.
    EXPECT_THAT(rows_of(read_file(csv())), testing::SizeIs(1));

    // A folder where the file should go, and dates that do not read.
    fs::create_directories(dir.path() / "out" / "folder.csv");
    EXPECT_NE(IuSignatureCopyExceptionCsv(dir.str("out/folder.csv").c_str(), "", "03/01/2024", "03/31/2024", 0, 4), 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "out" / "folder.csv"));
    EXPECT_NE(IuSignatureCopyExceptionCsv(dir.str("out/dates.csv").c_str(), "", "13/45/2024", "03/31/2024", 0, 4), 0);
    // A null end date must be refused like the month 13 above it.
    EXPECT_NE(IuSignatureCopyExceptionCsv(dir.str("out/dates.csv").c_str(), "", "03/01/2024", nullptr, 0, 4), 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
        left.push_back(entry.path().filename().string());
    // out.csv comes from the first export and folder.csv is the folder made here. An exact listing
    // also proves that no dates.csv and no temporary file stayed behind.
    EXPECT_THAT(left, testing::UnorderedElementsAre("folder.csv", "out.csv"));
}

} // namespace
