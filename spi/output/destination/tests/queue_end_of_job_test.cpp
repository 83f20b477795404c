/*
 * Checks what happens when lp_close_printer ends a job on a queue that has a program behind it.
 * The fixture builds a temporary installation, and job() opens, writes and closes one job there;
 * the tests then read the loader's record, the logs and the files left behind. A PostScript or PDF
 * job is first converted into one stream of text lines and page images, so further tests call the
 * merge and text-reading steps directly or read that stream back. Tests that need Ghostscript skip
 * themselves when it is not installed.
 */
#include "destination_fixture.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/stream/page_reader.h"
#include "base/ghostscript_path.h"
#include "base/profile_folders.h"
#include "platform/sys/spawn.h"
#include "spi/output/destination/page_stream.h"
#include "spi/output/destination/queue_end_of_job.h"

#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using testing::HasSubstr;

namespace {

// Keeps empty lines and a last line without a newline, but a closing newline adds no extra entry:
// "a\n\nb\n" gives a, an empty string and b.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Growing an empty file with ftruncate sets its size without writing the data, so the cases of 2
// GB stay cheap. The return type has to be void because the ASSERT macros return from the function
// they stand in; a failure here ends this helper but not the calling test.
void make_sparse(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Members are initialised in the order they are declared, so world_ comes first: the variables
// after it take their paths from its folder. The loader's exit code and the two log limits start
// out unset, so values from the environment of the test run cannot change the results; single
// tests set them again in an inner scope.
class QueueEndOfJob : public testing::Test {
protected:
    QueueEndOfJob()
        : record_("COLD_LOADER_RECORD", world_.dir().str("record.txt").c_str())
        , exit_("COLD_LOADER_EXIT", nullptr)
        , max_files_("MAX_LOG_FILES", nullptr)
        , max_size_("MAX_LOG_FILE_SIZE", nullptr)
        , keltmp_("KELTMP", world_.dir().str("tmp").c_str())
    {
        std::filesystem::create_directories(world_.dir().path() / "tmp");
        // Replaces the mode that the process umask gave the new folder with full access for the
        // owner and none for others.
        std::filesystem::permissions(world_.dir().path() / "tmp", std::filesystem::perms::owner_all);
        install_loader("coldvault");
    }
    void install_loader(const std::string& name)
    {
        // Copies the stand-alone loader program into the bin folder under the name the queue will
        // run. Overwriting is allowed because copy_file would otherwise throw when the name is
        // already there.
        std::filesystem::copy_file(COLD_LOADER_PROGRAM, world_.omra() + "/bin/" + name,
            std::filesystem::copy_options::overwrite_existing);
    }
    // One job to the destination; lp_close_printer's result.
    int job(const std::string& destination, const std::string& options, const std::string& data)
    {
        std::string buffer;
        // The negative results tell a job that could not be opened or written from one that ended,
        // for which the tests expect 1 or 0.
        if (!lp_open_printer(destination, options, buffer, 256))
            return -1;
        lp_start_job(buffer);
        if (!lp_write(data.data(), data.size()))
            return -2;
        // Taken while the job is still open. Tests look at this path after the close: the file is
        // gone after a successful load and still there after a failed conversion.
        last_job_file_ = lp_destination().job_file_path;
        return lp_close_printer();
    }
    std::string logs() const { return world_.root() + "/logs/"; }
    std::string record() const
    {
        // A missing record reads as an empty string, which lets a test state that no loader ran.
        return std::filesystem::exists(world_.dir().path() / "record.txt") ? read_file(world_.dir().path() / "record.txt") : "";
    }

    DestinationWorld world_;
    ScopedProcessEnv record_;
    ScopedProcessEnv exit_;
    ScopedProcessEnv max_files_;
    ScopedProcessEnv max_size_;
    ScopedProcessEnv keltmp_;
    std::string last_job_file_;
};

TEST_F(QueueEndOfJob, ColdJobRunsTheLoaderInTheBinFolderAndLogsEachStep)
{
    ASSERT_EQ(job("cold", "-o raw file=job1 copies=2", "\033E\033&l1Sdata"), 1) << world_.log();
    const std::string root = world_.root();
    // The option copies=2 becomes two arguments ahead of the job file. The job path is relative to
    // the bin folder the loader runs in. The data is 11 bytes, and the head shows them in hex:
    // 1b45 is ESC E and 64617461 is the word data.
    EXPECT_EQ(record(),
        "program " + world_.omra() + "/bin/coldvault\narg -copies\narg 2\narg ../cold/job1\ncwd " + root
            + "/bin\njob ../cold/job1 size 11 head 1b451b266c315364617461\n");
    EXPECT_FALSE(std::filesystem::exists(last_job_file_));
    // The job's own log is gone once its lines are in the monthly log, whose name ends in the
    // month, the 03 that opens each time stamp.
    EXPECT_FALSE(std::filesystem::exists(logs() + "coldjob1.log"));
    const std::vector<std::string> lines = lines_of(read_file(logs() + "cold03.log"));
    const std::vector<std::string> expected {"------------- job1 -------------", "03/05/2026 14:02:11 Start",
        "03/05/2026 14:02:11 Size of queue file [11]", "03/05/2026 14:02:11 Found token [-copies]",
        "03/05/2026 14:02:11 Found token [2]",
        "03/05/2026 14:02:11 Executing " + world_.omra() + "/bin/coldvault -copies 2 ../cold/job1",
        "cold loader: loading [../cold/job1]", "03/05/2026 14:02:11 Exited with status 0"};
    EXPECT_EQ(lines, expected);
    EXPECT_THAT(world_.log(), HasSubstr("executing queue command " + world_.omra() + "/bin/coldvault -copies 2 ../cold/job1"));
}

TEST_F(QueueEndOfJob, FailingLoaderIsReportedAndItsJobStillEnds)
{
    ScopedProcessEnv code("COLD_LOADER_EXIT", "2");
    // The close still reports 1: a loader that exits with 2 shows up in the two logs and not in
    // the result.
    EXPECT_EQ(job("cold", "-o raw file=j", "x"), 1);
    EXPECT_THAT(world_.log(), HasSubstr("lp system call failed " + world_.omra() + "/bin/coldvault ../cold/j"));
    EXPECT_THAT(read_file(logs() + "cold03.log"), HasSubstr("Exited with status 2"));
}

TEST_F(QueueEndOfJob, MonthlyLogRotatesAtItsSize)
{
    struct Case {
        const char* max_files;
        const char* max_size;
        off_t size;
        bool rotates;
    };
    // A log rotates when it has reached the limit, so each limit is tried at its exact size and
    // one byte below. A size setting of 0 stands for 1073741824 bytes and an unset one for
    // 2136997888. A file count of 0 turns rotation off, and the LL suffix keeps that case's
    // product from overflowing an int.
    const Case cases[] = {
        {nullptr, "0", 1073741824, true},
        {nullptr, "0", 1073741823, false},
        {nullptr, nullptr, 2136997888, true},
        {nullptr, nullptr, 2136997887, false},
        {"0", "0", 1073741824 * 2LL, false},
        {"3", "100", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size));
        ScopedProcessEnv files("MAX_LOG_FILES", c.max_files);
        ScopedProcessEnv size("MAX_LOG_FILE_SIZE", c.max_size);
        // Each case starts from an empty folder, since the case before left its own rotated files.
        std::filesystem::remove_all(logs());
        std::filesystem::create_directories(logs());
        make_sparse(logs() + "cold03.log", c.size);
        write_file(logs() + "cold03-1.log", "one");
        write_file(logs() + "cold03-2.log", "two");
        write_file(logs() + "cold03-3.log", "three");
        ASSERT_EQ(job("cold", "-o raw file=j", "x"), 1);
        if (c.rotates) {
            // Every file moves up one number: the full log becomes -1, one goes to -2 and two to
            // -3. The old -3 is lost and no -4 appears, also in the cases where the file count is
            // unset.
            EXPECT_EQ(std::filesystem::file_size(logs() + "cold03-1.log"), static_cast<std::uintmax_t>(c.size));
            EXPECT_EQ(read_file(logs() + "cold03-2.log"), "one");
            EXPECT_EQ(read_file(logs() + "cold03-3.log"), "two");
            EXPECT_FALSE(std::filesystem::exists(logs() + "cold03-4.log"));
            // The new monthly log holds the lines of this one job.
            EXPECT_LT(std::filesystem::file_size(logs() + "cold03.log"), 1000u);
        } else {
            EXPECT_EQ(read_file(logs() + "cold03-1.log"), "one");
            // Without rotation the job's lines are appended, so the file ends up larger than it
            // was made.
            EXPECT_GT(std::filesystem::file_size(logs() + "cold03.log"), static_cast<std::uintmax_t>(c.size));
        }
    }
}

TEST_F(QueueEndOfJob, LogsOfTheMonthBeforeLastGo)
{
    std::filesystem::create_directories(logs());
    // The current month is 03, so the 01 files of this queue go and the 02 files stay. There is no
    // cold01-2.log, which shows that the removal does not stop at the first missing number. The
    // log of the other queue, hi01.log, is left alone although it is as old.
    for (const char* name : {"cold01.log", "cold01-1.log", "cold01-3.log", "cold02.log", "cold02-1.log", "hi01.log"})
        write_file(logs() + name, "old");
    ASSERT_EQ(job("cold", "-o raw file=j", "x"), 1);
    for (const char* gone : {"cold01.log", "cold01-1.log", "cold01-3.log"})
        EXPECT_FALSE(std::filesystem::exists(logs() + gone)) << gone;
    for (const char* kept : {"cold02.log", "cold02-1.log", "cold03.log", "hi01.log"})
        EXPECT_TRUE(std::filesystem::exists(logs() + kept)) << kept;
}

TEST_F(QueueEndOfJob, IdentifyQueueTakesJobsUnderFreshNumbers)
{
    const std::string qx = world_.dir().str("qxhome");
    std::filesystem::create_directories(qx + "/queues/identify");
    // The queue's home folder comes from this ini file in the user's data folder.
    world_.file(KelGetUsersAppDataPath() + "qx.ini", "[Environment]\nQX=" + qx + "\n");
    // Both jobs are called a, but the files in the queue are numbered: the second job finds
    // from_rlpd.0 taken, logs that and moves on to from_rlpd.1, so the first job's data is not
    // overwritten.
    ASSERT_EQ(job("qx", "-o raw file=a", "first"), 1) << world_.log();
    ASSERT_EQ(job("qx", "-o raw file=a", "second"), 1) << world_.log();
    EXPECT_EQ(read_file(qx + "/queues/identify/from_rlpd.0"), "first");
    EXPECT_EQ(read_file(qx + "/queues/identify/from_rlpd.1"), "second");
    EXPECT_THAT(world_.log(), HasSubstr("Duplicate file exists in QX queue [" + qx + "/queues/identify/from_rlpd.0]"));
    EXPECT_THAT(read_file(logs() + "qx03.log"), HasSubstr("Exited with status 0"));
}

TEST_F(QueueEndOfJob, WithoutGhostscriptThePostScriptGoesAsItIs)
{
    // With this PATH and no ZUN_GS there is no Ghostscript to be found. The loader still runs,
    // because it is started by its full path.
    ScopedProcessEnv path("PATH", world_.dir().str("empty").c_str());
    ScopedProcessEnv zun_gs("ZUN_GS", nullptr);
    const std::string ps = "%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (Hi) show showpage\n";
    ASSERT_EQ(job("cold", "-o raw file=p.ps", ps), 1);
    // The size is that of the PostScript text and the head 2521 is its %!, so the loader got the
    // job unconverted.
    EXPECT_THAT(record(), HasSubstr("job ../cold/p.ps size " + std::to_string(ps.size()) + " head 2521"));
    const std::string log = read_file(logs() + "cold03.log");
    EXPECT_THAT(log, HasSubstr("This is a PostScript file"));
    EXPECT_THAT(log, HasSubstr("GhostScript does not appear installed"));

    // A PCL job is neither PostScript nor PDF.
    ASSERT_EQ(job("cold", "-o raw file=p.pcl", "\033E%!PS not at a line start"), 1);
    const std::string all = read_file(logs() + "cold03.log");
    // The monthly log still holds the first job's lines, with their "This is a PostScript file",
    // so the search has to begin at the heading of the second job.
    const std::string pcl = all.substr(all.find("------------- p.pcl"));
    EXPECT_THAT(pcl, testing::Not(HasSubstr("This is a")));
    EXPECT_THAT(record(), HasSubstr("job ../cold/p.pcl size 26 head 1b45"));
}

TEST_F(QueueEndOfJob, MergeCases)
{
    const std::string folder = world_.dir().str();
    struct Case {
        std::string name;
        std::string pages;
        std::string text;
        int result;
        std::string merged;
    };
    // Text lines go in just before the png line of their page. A quote is spliced in as chr(34),
    // and a form feed inside a line becomes a plus sign. Blank lines print nothing but still
    // count: c is the fourth line, so it stands at 3 times 0.1667, or 0.5001. A form feed at a
    // line start moves to the next page, and the text next is dropped because the stream has no
    // second page.
    const Case cases[] = {
        {"quote", "png(3)\nABCformfeed()\n", "say \"hi\"\n", 0,
            "itext(0.000000,0.000000,\"say \"+chr(34)+\"hi\"+chr(34)+\"\")\npng(3)\nABCformfeed()\n"},
        {"form feed in a line", "png(1)\nA", "a\fb\r\n\n  \nc\n\fnext\n", 0,
            "itext(0.000000,0.000000,\"a+b\")\nitext(0.500100,0.000000,\"c\")\npng(1)\nA"},
        {"two pages", "head\npng(1)\nAformfeed()\npng(1)\nB", "one\n\ftwo\n", 0,
            "head\nitext(0.000000,0.000000,\"one\")\npng(1)\nAformfeed()\nitext(0.000000,0.000000,\"two\")\npng(1)\nB"},
        {"count past the end", "png(10)\nABC", "", 5, "png(10)\nABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(folder + "/pages", c.pages);
        write_file(folder + "/text", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(merge_page_stream(folder + "/pages", folder + "/text", folder + "/job"), c.result);
        const std::string errors = testing::internal::GetCapturedStderr();
        // Also holds for the short image: the three bytes that were there are written before the
        // merge gives up with 5.
        EXPECT_EQ(read_file(folder + "/job"), c.merged);
        EXPECT_EQ(errors, c.result == 5 ? "ERROR: fread(png_buf)\n" : "");
    }
    // The folder itself does not exist. A missing file alone would not do for the output, since
    // opening it for writing would create it.
    const std::string missing = folder + "/missing/x";
    const std::string pages = folder + "/pages";
    const std::string text = folder + "/text";
    const std::tuple<std::string, std::string, std::string, int> opens[] = {
        {missing, text, folder + "/job", 1}, {pages, missing, folder + "/job", 2}, {pages, text, missing, 3}};
    for (const auto& [p, t, j, result] : opens) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(merge_page_stream(p, t, j), result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: fopen()\n");
    }
}

TEST_F(QueueEndOfJob, PositionedTextGivesTheLinesOfEachPageInInches)
{
    const std::string xhtml = R"(<doc><page width="612" height="792"><flow><block>
<line xMin="72" yMin="36" xMax="200" yMax="48"><word xMin="72" yMin="36" xMax="90" yMax="48">Total</word>
<word xMin="95" yMin="36" xMax="120" yMax="48">&amp;&quot;due&quot;</word></line>
<line xMin="144" yMin="72" xMax="150" yMax="80"><word>&#65;&lt;</word></line></block></flow></page>
<page width="612" height="792"></page><page><line xMin="0" yMin="0"><word>x</word></line></page></doc>)";
    // Words are joined with one space, entities are decoded, and points are divided by 72: yMin 36
    // gives 0.5 inches down and xMin 72 gives 1.0 across.
    const auto pages = read_positioned_text(xhtml);
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_EQ(pages[0].lines.size(), 2u);
    EXPECT_EQ(pages[0].lines[0].text, "Total &\"due\"");
    EXPECT_DOUBLE_EQ(pages[0].lines[0].down, 0.5);
    EXPECT_DOUBLE_EQ(pages[0].lines[0].across, 1.0);
    EXPECT_EQ(pages[0].lines[1].text, "A<");
    EXPECT_DOUBLE_EQ(pages[0].lines[1].down, 1.0);
    // A page without lines keeps its place, so the index still matches the page number.
    EXPECT_TRUE(pages[1].lines.empty());
    EXPECT_EQ(pages[2].lines.at(0).text, "x");
}

// Two pages of PostScript with a line of text each.
const std::string two_pages = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 12 scalefont setfont\n"
                              "72 720 moveto (First page) show showpage\n"
                              "144 576 moveto (Second \\(page\\)) show showpage\n";

// One page as pages_of reads it; the itext lines are kept whole, with their positions.
struct StreamPage {
    std::vector<std::string> itext;
    QImage image;
};

// The pages of a merged stream: each page's itext lines and its image.
std::vector<StreamPage> pages_of(const std::string& stream)
{
    std::vector<StreamPage> pages;
    StreamPage page;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t end = stream.find('\n', at);
        const std::string line = stream.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("itext(")) {
            page.itext.push_back(line);
        } else if (line.starts_with("png(")) {
            // The number ends at the closing bracket: for png(3) the text passed on is 3), which
            // gives 3.
            const std::size_t count = std::stoul(line.substr(4));
            page.image.loadFromData(reinterpret_cast<const uchar*>(stream.data() + at), static_cast<int>(count), "PNG");
            // The image bytes must be stepped over by count, because they can hold newlines or
            // text that looks like a line of the stream.
            at += count;
        } else if (line == "formfeed()") {
            // A page is handed over at its formfeed() line, so whatever follows the last one is
            // not returned.
            pages.push_back(page);
            page = {};
        }
    }
    return pages;
}

TEST_F(QueueEndOfJob, PostScriptJobBecomesAMergedPageStream)
{
    // The conversion needs the real program, so without it the test is skipped and does not fail.
    if (!ZUNGetGhostScriptPath(1))
        GTEST_SKIP() << "Ghostscript is not installed";
    ASSERT_EQ(job("cold", "-o raw file=two.ps", two_pages), 1) << world_.log();
    // The loader saw the merged stream: it begins with the first page's text.
    EXPECT_THAT(record(), HasSubstr("head 6974657874283"));
    const std::string log = read_file(logs() + "cold03.log");
    EXPECT_THAT(log, HasSubstr("-sDEVICE=pdfwrite"));
    EXPECT_THAT(log, HasSubstr("Size of merged file ["));
}

TEST_F(QueueEndOfJob, MergedStreamHoldsPagesTextsAndImages)
{
    if (!ZUNGetGhostScriptPath(1))
        GTEST_SKIP() << "Ghostscript is not installed";
    // A folder queue keeps the merged file for us: a .bat program that copies it.
    world_.file(world_.root() + "/bin/keep.bat", "#!/bin/sh\nfor last; do :; done\ncp \"$last\" ../kept\n");
    // The script has to be executable to be run. Its empty loop leaves the last argument, the job
    // file, in the variable, and ../kept lands beside the bin folder it runs in.
    std::filesystem::permissions(world_.root() + "/bin/keep.bat", std::filesystem::perms::owner_all);
    ASSERT_EQ(job("keep", "-o raw file=two.ps", two_pages), 1) << world_.log();
    const std::string stream = read_file(world_.root() + "/kept");
    const auto pages = pages_of(stream);
    ASSERT_EQ(pages.size(), 2u) << stream.substr(0, 300);
    for (const StreamPage& page : pages) {
        ASSERT_FALSE(page.image.isNull());
        // A page of 612 by 792 points is 8.5 by 11 inches, which at 200 dots per inch makes 1700
        // by 2200.
        EXPECT_EQ(page.image.width(), 1700);
        EXPECT_EQ(page.image.height(), 2200);
        // PNG stores whole dots per metre, so the value is turned into dots per inch and compared
        // with some tolerance.
        EXPECT_NEAR(page.image.dotsPerMeterX() * 0.0254, 200, 1);
    }
    ASSERT_EQ(pages[0].itext.size(), 1u);
    EXPECT_THAT(pages[0].itext[0], HasSubstr("First page"));
    EXPECT_THAT(pages[0].itext[0], testing::StartsWith("itext(0.000000,0.000000,"));
    ASSERT_EQ(pages[1].itext.size(), 1u);
    EXPECT_THAT(pages[1].itext[0], HasSubstr("Second (page)"));

    // The form engine reads the stream back: two positioned pages with their texts.
    write_file(world_.dir().path() / "form.frm", "formtype(\"Rec\")\ndatatype(\"V\", 0, 10, 6, 0, 0, \"\", \"\", \"\")\n");
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    // KelFormOpen hands back a plain pointer; from here on the unique_ptr owns the form, also when
    // an ASSERT leaves the test early.
    std::unique_ptr<KelForm> form(opened);
    ASSERT_EQ(KelFormRead(form.get(), world_.dir().str(), "form.frm"), 0u);
    std::FILE* in = std::fopen((world_.root() + "/kept").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // Matches the V that the form text gives in its datatype line, and is set before the seek and
    // the first read.
    form->page_type = 'V';
    ASSERT_EQ(KelFormSeek(form.get(), in, 0), 0u);
    std::vector<std::string> texts;
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    // The loop ends at the first result that is not 0, be it the end or an error; the count of two
    // texts below would show a loop that stopped too soon.
    while (KelDataGroupNext(form.get(), &type, &instance) == 0) {
        const PageRecord& page = *form->current_page;
        EXPECT_GT(page.image_data_length, 100);
        std::string text;
        for (const auto& line : page.lines)
            text += std::string(line);
        texts.push_back(text);
    }
    std::fclose(in);
    // The form is destroyed first, and then the state that the form engine and the page reader
    // keep between calls is cleared for later tests.
    form.reset();
    kel_form_reset();
    page_reader_reset();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_THAT(texts[0], HasSubstr("First page"));
    EXPECT_THAT(texts[1], HasSubstr("Second (page)"));
}

TEST_F(QueueEndOfJob, TextRouteAndPdfJobs)
{
    if (!ZUNGetGhostScriptPath(1))
        GTEST_SKIP() << "Ghostscript is not installed";
    world_.file(world_.root() + "/bin/keep.bat", "#!/bin/sh\nfor last; do :; done\ncp \"$last\" ../kept\n");
    std::filesystem::permissions(world_.root() + "/bin/keep.bat", std::filesystem::perms::owner_all);
    // UseRegIText selects the route that keeps each line's position; the plain job in the test
    // before had its first line at 0, 0.
    ASSERT_EQ(job("keep", "-o raw file=t.ps UseRegIText", two_pages), 1) << world_.log();
    auto pages = pages_of(read_file(world_.root() + "/kept"));
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].itext.size(), 1u);
    // 72 points from the left; the line's top some 60 points below the page's top.
    double down = 0, across = 0;
    ASSERT_EQ(std::sscanf(pages[0].itext[0].c_str(), "itext(%lf,%lf,", &down, &across), 2);
    EXPECT_NEAR(across, 1.0, 0.05);
    // PostScript measures upwards from the bottom edge to the baseline. Taking off 12 more points
    // for the height of the type gives 60 / 72, or about 0.83 inches; the second page gives 204 /
    // 72, about 2.83.
    EXPECT_NEAR(down, (792 - 720 - 12) / 72.0, 0.1);
    ASSERT_EQ(std::sscanf(pages[1].itext.at(0).c_str(), "itext(%lf,%lf,", &down, &across), 2);
    EXPECT_NEAR(across, 2.0, 0.05);
    EXPECT_NEAR(down, (792 - 576 - 12) / 72.0, 0.1);
    EXPECT_THAT(read_file(logs() + "keep03.log"), HasSubstr("-bbox-layout"));

    // A PDF job goes to pdftotext as it is, without pdfwrite.
    const std::string pdf_file = world_.dir().str("two.pdf");
    // Makes a real PDF from the same two pages by running Ghostscript directly, with the
    // PostScript on its standard input.
    sys::SpawnPlan plan;
    plan.argv = {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf_file, "-"};
    write_file(world_.dir().path() / "two.ps", two_pages);
    plan.input = sys::StreamSource::read_from(world_.dir().str("two.ps"));
    auto made = sys::spawn(plan);
    ASSERT_EQ(made.error, 0);
    ASSERT_EQ(made.process.wait().code, 0);
    // The first job logged its pdfwrite command in this file, which would spoil the check below
    // that the PDF job does not use it.
    std::filesystem::remove(logs() + "keep03.log");
    ASSERT_EQ(job("keep", "-o raw file=two.pdf", read_file(pdf_file)), 1) << world_.log();
    const std::string log = read_file(logs() + "keep03.log");
    EXPECT_THAT(log, HasSubstr("This is a PDF file"));
    EXPECT_THAT(log, testing::Not(HasSubstr("pdfwrite")));
    EXPECT_THAT(log, HasSubstr("-layout " + world_.root() + "/keep/two.pdf"));
    pages = pages_of(read_file(world_.root() + "/kept"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_THAT(pages[1].itext.at(0), HasSubstr("Second (page)"));
}

TEST_F(QueueEndOfJob, FailedConversionLeavesTheJobFileForTheRawLoad)
{
    if (!ZUNGetGhostScriptPath(1))
        GTEST_SKIP() << "Ghostscript is not installed";
    const std::string broken = "%!PS\n/undefinedthing cvx exec\n";
    // The name is made executable and run, but nothing defines it, so Ghostscript stops with an
    // error. The close then gives 0, not the 1 of a job whose loader ran and failed.
    EXPECT_EQ(job("cold", "-o raw file=bad.ps", broken), 0);
    EXPECT_EQ(read_file(last_job_file_), broken);
    EXPECT_EQ(record(), "") << "no loader ran";
    // After a failed conversion the job's own log stays under the queue and file name, unlike
    // after a normal load.
    const std::string job_log = read_file(logs() + "coldbad.ps.log");
    EXPECT_THAT(job_log, HasSubstr("Will load the raw file"));
}

} // namespace
