// Scanning pages into a file list: the blank-page and two-sided rules over the scripted
// TWAIN source's sheets, and the server's scanner filling a server list.
#include "scan_fixture.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "client/scan/taswscan/scan_file.h"
#include "outside/kellist/kellist.h"
#include "platform/win/window.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "client/viewer/display/page_state.h"
#include "client/viewer/frame/display_frame.h"

#include <filesystem>
#include <span>

namespace fs = std::filesystem;

namespace {

// One list element together with the size read from its page file. The defaulted comparison covers
// every member, so an expected row must give them all.
struct Listed {
    std::int16_t page = 0;
    int side = 0;
    char selected = 0;
    char type = 0;
    PageSize size;
    bool operator==(const Listed&) const = default;
};

// GoogleTest finds this overload by argument lookup and uses it to print a failed comparison.
void PrintTo(const Listed& listed, std::ostream* out)
{
    *out << "page " << listed.page << " side " << listed.side << " type " << listed.type << " "
         << listed.size.width << "x" << listed.size.length;
}

class ScanFileList : public ScanTest {
protected:
    void SetUp() override
    {
        // The base comes first because it starts the server and logs in, and the list is opened
        // through that connection.
        ScanTest::SetUp();
        ASSERT_EQ(SpiListOpen(LIST_FILES, list, 0, -1, 0), 0u);
    }

    std::vector<Listed> listed() const
    {
        std::vector<Listed> found;
        std::int32_t count = 0;
        EXPECT_EQ(SpiListCount(list, count), 0u);
        for (std::int32_t i = 0; i < count; ++i) {
            IFile element;
            // The element is passed as raw bytes, so the call fills the record in place.
            EXPECT_EQ(SpiListGetPos(list, i, std::as_writable_bytes(std::span(&element, 1))), 0u);
            std::string path;
            char temporary = 0;
            EXPECT_EQ(SpiListGetFile(list, i, path, temporary), 0u);
            found.push_back({element.page, element.second, element.selected, element.page_type, page_size(path)});
        }
        return found;
    }

    // Makes one call for the first page, pages - 1 calls for the next ones, and then ends the run,
    // which must succeed. The result has one error number a call: run(4) gives four, without the
    // closing call.
    std::vector<int> run(int pages)
    {
        std::vector<int> results {KelErrNo(TasScanFileList(nullptr, list, scan_first_feeder_page))};
        for (int i = 1; i < pages; ++i)
            results.push_back(KelErrNo(TasScanFileList(nullptr, list, scan_next_feeder_page)));
        EXPECT_EQ(TasScanFileList(nullptr, list, scan_end_of_run), 0u);
        return results;
    }

    std::int16_t list = 0;
};

// 850 x 1100 grid pages are some 9 000 bytes as Group 4 TIFF files, white ones some 400.
constexpr const char* blank_limit = "3000";
const PageSize grid {850, 1100};

TEST_F(ScanFileList, TwoSidedSheetsDropBlankSidesAndKeepTheBinding)
{
    // With duplex on, the six sides make three sheets: grid and grid, white and grid, grid and
    // white.
    script("cap CAP_DUPLEXENABLED onevalue BOOL 1\nfeeder 6 1 850 1100 100 grid grid white grid grid white\n");
    set_option("BlankLimit", blank_limit);
    set_option("DiscardBackIfBlank", "*");
    set_option("DuplexRetainBinding", "*");
    // Sheet one gives 0 and 0. The white front gives 28 and so does its back, although that is a
    // grid. Sheet three gives 0 for the front and 28 for the back, and the seventh call finds the
    // feeder empty with 67.
    EXPECT_EQ(run(7), (std::vector<int> {0, 0, 28, 28, 0, 28, 67}));
    // The blank front's back is dropped unread; the blank back takes its front's mark off.
    EXPECT_EQ(listed(), (std::vector<Listed> {{1, side_mark_front, 1, 'T', grid}, {2, side_mark_back, 1, 'T', grid},
                            {1, 0, 1, 'T', grid}}));
}

TEST_F(ScanFileList, WithoutDuplexABlankPageEndsTheDocument)
{
    script("feeder 3 1 850 1100 100 grid white grid\n");
    set_option("BlankLimit", blank_limit);
    set_option("DiscardBackIfBlank", "*");
    set_option("DuplexRetainBinding", "*");
    // The white page gives 28 and is not listed. The grid after it is page 1 again, not page 2,
    // and the fourth call meets the empty feeder with 67.
    EXPECT_EQ(run(4), (std::vector<int> {0, 28, 0, 67}));
    EXPECT_EQ(listed(), (std::vector<Listed> {{1, 0, 1, 'T', grid}, {1, 0, 1, 'T', grid}}));
}

TEST_F(ScanFileList, OnTheServersScannerEachPageIsAppendedByTheServerAndTheLastShown)
{
    use_server_scanner();
    set_option("Display on Scan", "*");
    // Drops the requests made by the set-up, so the trace below starts with the scan.
    clear_trace();
    ASSERT_EQ(TasScanFileList(nullptr, list, scan_first_feeder_page), 0u);
    std::vector<int> sent;
    // Other requests, such as option reads, are left out, so the test fixes the order of these
    // four and nothing else.
    for (int request : requests())
        if (request == 157 || request == SvrListCount || request == 106 || request == SvrListGetPos)
            sent.push_back(request);
    EXPECT_EQ(sent, (std::vector<int> {157, SvrListCount, 106, SvrListGetPos}));
    std::int32_t count = 0;
    ASSERT_EQ(SpiListCount(list, count), 0u);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(page_window_count(), 1);
    EXPECT_EQ(win::GetWindowText(last_created_page_state()->page_window), "Scanned Image");
    EXPECT_EQ(TasScanFileList(nullptr, list, scan_cancel_run), 0u);
}

} // namespace
