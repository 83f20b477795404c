// Print jobs against the stand-in: sheaf jobs handed to quire_print (a recording stand-in for
// the argument vectors, the real renderer into a folder queue end to end), plain text through
// lp, the server's road, and the text copy for lp.
#include "spi/output/keloutput/tests/sheaf_fixture.h"

#include "spi/output/keloutput/print_jobs.h"

#include "platform/print/tests/ipp_printer.h"

#include <optional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// One run of the recording program: its arguments after the program.
using Arguments = std::vector<std::string>;

// Gives print jobs a private OMRA tree whose bin folder holds links to a recorder or a real
// program. A test sets options, names a printer, prints, and then reads back what the started
// program saw: runs() gives its argument vectors, and the file behind copy gives the bytes it was
// handed. Settings go into both the process environment and the overlay, because the started
// programs see only the former.
class PrintJobTest : public SheafTest {
protected:
    void SetUp() override
    {
        // The base goes first, because client, used for ROZIRERU below, is filled in there.
        SheafTest::SetUp();
        fs::create_directories(omra + "/bin");
        fs::create_directories(omra + "/etc");
        record = dir.str("record.txt");
        copy = dir.str("copy.bin");
        environment("OMRA", omra);
        environment("KELTMP", dir.str("tmp"));
        environment("ROZIRERU", client);
        environment("PROGRAM_RECORD", record);
        environment("PROGRAM_COPY", copy);
        environment("XDG_CONFIG_HOME", dir.str("config"));
        // Nothing here creates this socket, so a CUPS client started by a test does not find a
        // print service of the machine.
        environment("CUPS_SERVER", dir.str("no-cups.sock"));
        // pages() gives its document the security type OPEN, so the rights on that type must be
        // stored before a test prints.
        permit("OPEN", 0x81);
        printer("Laser", "PCL");
    }
    void TearDown() override
    {
        SheafTest::TearDown();
        // Popping one by one fixes the order, which matters when a name is set twice: PROGRAM_EXIT
        // goes to 1 and then to 0 in one test, so the 0 must go first and the 1 after it to reach
        // the original value.
        while (!variables.empty())
            variables.pop_back(); // the last set first, so each one puts back what it found
    }

    // A variable of the process environment (what the started programs see) and the overlay.
    void environment(const char* name, const std::string& value)
    {
        variables.push_back(std::make_unique<ScopedProcessEnv>(name, value.c_str()));
        zun_putenv(std::string(name) + "=" + value);
    }
    // Makes this the printer for the next job. The name can be a folder path, which the folder
    // queue test uses. Tests that change Copies or Annotation call it again after set_option and
    // before printing, so keep that order.
    void printer(const std::string& name, const std::string& type)
    {
        IResource entry;
        entry.ch1 = 'P';
        entry.text1 = name;
        entry.text2 = type;
        SpiInitLocalPrinter(&entry, name.c_str(), type.c_str());
    }
    // Installs a program as $OMRA/bin/<name>.
    void install(const char* name, const char* program)
    {
        // create_symlink throws if the link is already there, while remove accepts a missing one,
        // so a program can be installed twice under one name.
        fs::remove(omra + "/bin/" + name);
        fs::create_symlink(program, omra + "/bin/" + name);
    }

    // Rebuilds the argument vectors from the record: "run" opens a new vector and "arg x" adds x
    // to the last one, so "run", "arg -p", "arg -c1" gives one run of -p and -c1. Other lines,
    // such as "exit 0", are passed over.
    std::vector<Arguments> runs() const
    {
        std::vector<Arguments> found;
        // No record means that no program was started, which tests check as zero runs.
        if (!fs::exists(record))
            return found;
        for (const std::string& line : lines(read_file(record))) {
            if (line == "run")
                found.emplace_back();
            else if (line.starts_with("arg ") && !found.empty())
                found.back().push_back(line.substr(4));
        }
        return found;
    }

    // A document of security type OPEN with pages of the kinds and contents.
    std::vector<image_t> pages(const std::vector<std::pair<char, std::string>>& kinds)
    {
        const doc_t d = document("printed", "OPEN");
        std::vector<image_t> made;
        std::int16_t n = 1;
        // Pages are numbered from 1 in list order, so made[2] is page 3, as the sticky note label
        // expects. Kinds C and M get 1 as the last argument and the others 0.
        for (const auto& [kind, contents] : kinds)
            made.push_back(add_page(d, n++, kind, contents, 0, kind == 'C' || kind == 'M' ? 1 : 0));
        return made;
    }

    // Lets a test look for what one kind of job leaves behind: sheafs start with ~pp, text file
    // jobs with ~pt and plain print files with ~pl. An empty result means the job cleared up.
    std::vector<std::string> files_named(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& name : temporary_files())
            if (name.starts_with(prefix))
                found.push_back(name);
        return found;
    }

    // Owns the process variables in the order they were set; TearDown depends on that order.
    std::vector<std::unique_ptr<ScopedProcessEnv>> variables;
    // Runs add up in this file, so a test that counts them for one job removes it first.
    std::string record;
    // Holds the contents of the file the recorder was given, which stays readable after the job
    // has deleted the file itself.
    std::string copy;
};

// Adds nothing to the base but a suite name; these tests keep the PCL printer, where PlainTextJobs
// changes it.
class PrintJobs : public PrintJobTest {};

TEST_F(PrintJobs, APageListBecomesOnePcl5JobInTheFolderQueue)
{
    install("quire_print", QUIRE_PRINT_PATH);
    const std::string queue = dir.str("queue");
    fs::create_directories(queue);
    // Makes the print call wait for the renderer, so the queue folder is complete when it is
    // listed below.
    zun_putenv("WAITFORSHEAF=1");
    // The printer's name is the folder itself, and that is where the renderer leaves the job.
    printer(queue, "PCL");
    const auto made = pages({{'T', kelsvr::testing::tiff_page(64, 64)}, {'T', kelsvr::testing::tiff_page()},
        {'C', "line one\nline two\n"}});
    ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u) << KelErrMsg();
    std::vector<std::string> jobs;
    for (const auto& entry : fs::directory_iterator(queue))
        jobs.push_back(entry.path().string());
    ASSERT_EQ(jobs.size(), 1u);
    // PCL commands start with the escape byte, so this tells rendered output from a copied page.
    EXPECT_THAT(read_file(jobs[0]), testing::StartsWith("\x1b"));
    // The renderer took the sheaf and the page copies with it.
    EXPECT_EQ(files_named("~pp"), std::vector<std::string> {});
    EXPECT_EQ(files_named("~tmp"), std::vector<std::string> {});
}

// Runs a table of settings through the same one-page job. For each case the loop clears the
// options, calls set, prints, and hands check the whole argument vector with its last element, the
// sheaf's path.
TEST_F(PrintJobs, TheRenderersArgumentVectors)
{
    install("quire_print", PROGRAM_RECORDER_PATH);
    // Forms 3 and 4 are form3.frm and form4.frm of the group "statements" in the fixture's
    // catalogue. Form 3 becomes the statement background and form 4 the ordinary one, as the
    // Statement Print case reads back.
    test_server->add_setup_row("north", "BGFORMS", "", "3", "4");
    // Blanks and quotes in the folder name would split or change an argument if the command went
    // through a shell line.
    const std::string odd = dir.str("odd \"folder\"");
    fs::create_directories(odd);
    ::chmod(odd.c_str(), 0700);
    const std::string output = dir.str("out.pcl");
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<void(const Arguments&, const std::string& sheaf)> check;
    };
    const Case cases[] = {
        {"copies 0 gives -c1", [&] { zun_putenv("WAITFORSHEAF=1"); },
            [](const Arguments& run, const std::string& sheaf) { EXPECT_EQ(run, (Arguments {"-p", "-c1", sheaf})); }},
        {"copies 3",
            [&] {
                zun_putenv("WAITFORSHEAF=1");
                set_option('P', "Copies", "3");
            },
            [](const Arguments& run, const std::string& sheaf) { EXPECT_EQ(run, (Arguments {"-p", "-c3", sheaf})); }},
        {"Statement Print", [&] { set_option('P', "Statement Print", "*"); },
            [&](const Arguments& run, const std::string& sheaf) {
                // Statement Print adds -d ahead of the sheaf; the forms themselves travel as
                // records inside the sheaf.
                EXPECT_EQ(run, (Arguments {"-p", "-c1", "-d", sheaf}));
                const std::string copied = read_file(copy);
                EXPECT_THAT(copied, testing::HasSubstr("\nstatement_bgform:C:"));
                EXPECT_THAT(copied, testing::HasSubstr(":O:form3.frm::S:" + client + "/coldform/statements:\n"));
                // The leading line end matters: without it "bgform:C:" would also be found inside
                // "statement_bgform:C:".
                EXPECT_THAT(copied, testing::HasSubstr("\nbgform:C:"));
                EXPECT_THAT(copied, testing::HasSubstr(":O:form4.frm:::" + client + "/coldform/statements:\n"));
            }},
        {"INIFILE and KELTMP with blanks and a quote",
            [&] {
                zun_putenv("WAITFORSHEAF=1");
                zun_putenv("INIFILE=" + dir.str("my \"settings\".ini"));
                zun_putenv("KELTMP=" + odd);
            },
            [&](const Arguments& run, const std::string& sheaf) {
                // The path follows -i as an element of its own, with its blank and quotes
                // unchanged.
                EXPECT_EQ(run, (Arguments {"-p", "-c1", "-i", dir.str("my \"settings\".ini"), sheaf}));
                EXPECT_THAT(sheaf, testing::StartsWith(odd + "/~pp"));
            }},
        {"SHEAFTOFILE", [&] { zun_putenv("SHEAFTOFILE=" + output); },
            [&](const Arguments& run, const std::string& sheaf) {
                // There is no -p here, so the renderer does not take the sheaf and the job deletes
                // it. The output path is not an argument either. Waiting is switched on although
                // WAITFORSHEAF is empty.
                EXPECT_EQ(run, (Arguments {"-c1", sheaf}));
                EXPECT_FALSE(fs::exists(sheaf)) << "deleted after the waited run";
                EXPECT_TRUE(print_opts().wait_for_sheaf);
            }},
    };
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back what an earlier case may have set, KELTMP included, so that a case depends
        // only on its own set function.
        set_option('P', "Copies", "");
        set_option('P', "Statement Print", "");
        for (const char* entry : {"WAITFORSHEAF=", "INIFILE=", "SHEAFTOFILE="})
            zun_putenv(entry);
        zun_putenv("KELTMP=" + dir.str("tmp"));
        c.set();
        // The record would otherwise still hold the previous case's run and the count of one below
        // would fail.
        fs::remove(record);
        printer("Laser", "PCL");
        ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u) << KelErrMsg();
        const std::vector<Arguments> seen = runs();
        ASSERT_EQ(seen.size(), 1u);
        c.check(seen[0], seen[0].back());
    }
    // A second job to the same file appends.
    ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u);
    // SHEAFTOFILE must stay the last case, since its variable is still set here. The first
    // "recorded" comes from the loop and the second from the call just above.
    EXPECT_EQ(read_file(output), "recorded\nrecorded\n");
}

// Covers the choice of format from the printer type, the refusal of a wrong list, and the clearing
// up after a renderer that fails in three ways.
TEST_F(PrintJobs, FormatByPrinterTypeKindAndFailures)
{
    install("quire_print", PROGRAM_RECORDER_PATH);
    zun_putenv("WAITFORSHEAF=1");
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}});
    // The type is compared with its case: "XEROX" selects the xerox format, while "Xerox" is
    // treated like an unknown type and gets pcl5.
    for (const auto& [type, format] : {std::pair {"XEROX", "format:xerox"}, std::pair {"Xerox", "format:pcl5"}}) {
        printer("Laser", type);
        ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u);
        EXPECT_THAT(lines(read_file(copy)), testing::Contains(format)) << type;
    }
    printer("Laser", "PCL");
    // The stand-in leaves what quire_print -p would take.
    for (const auto& entry : fs::directory_iterator(dir.str("tmp")))
        fs::remove_all(entry.path());
    // A list of documents is no page list.
    std::int16_t documents = -1;
    ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, documents, 0, -1, 0), 0u);
    EXPECT_EQ(KelErrNo(SpiPrintPageList(documents)), 20);
    // The renderer failing, ended by a signal and missing: 226, and nothing of the job is left.
    environment("PROGRAM_EXIT", "1");
    EXPECT_EQ(KelErrNo(SpiPrintPageList(page_list(made))), 226);
    // Back to a normal exit code, so that the signal alone causes the next failure.
    environment("PROGRAM_EXIT", "0");
    environment("PROGRAM_SIGNAL", "15");
    EXPECT_EQ(KelErrNo(SpiPrintPageList(page_list(made))), 226);
    // Removes just the link in the bin folder, so the job finds no program to start; the recorder
    // itself stays.
    fs::remove(omra + "/bin/quire_print");
    EXPECT_EQ(KelErrNo(SpiPrintPageList(page_list(made))), 226);
    const std::string text = dir.str("report.txt");
    write_file(text, "report\n");
    EXPECT_EQ(KelErrNo(SpiPrintTextFile(text.c_str())), 226);
    std::vector<std::string> left = temporary_files();
    // blank.txt is the blank page for background forms. It has a fixed name and belongs to no
    // single job, so it may stay.
    std::erase(left, "blank.txt");
    EXPECT_EQ(left, std::vector<std::string> {});
}

TEST_F(PrintJobs, ATextFileBecomesATextPage)
{
    install("quire_print", PROGRAM_RECORDER_PATH);
    zun_putenv("WAITFORSHEAF=1");
    printer("Laser", "PCL");
    const std::string text = dir.str("report.txt");
    write_file(text, "report\n");
    ASSERT_EQ(SpiPrintTextFile(text.c_str()), 0u) << KelErrMsg();
    const std::vector<Arguments> seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    // The sheaf of a text file job gets the prefix ~pt, where a page list's sheaf has ~pp.
    EXPECT_THAT(seen[0].back(), testing::StartsWith(dir.str("tmp") + "/~pt"));
    const std::vector<std::string> sheaf = lines(read_file(copy));
    ASSERT_THAT(sheaf.back(), testing::StartsWith("page:A:" + dir.str("tmp") + "/~pt"));
    EXPECT_THAT(sheaf.back(), testing::EndsWith(":T:::"));
    // Cuts the path out of the record: "page:A:" is 7 characters and ":T:::" is 5, so
    // "page:A:/t/~pt1:T:::" with its 19 characters leaves the 7 of "/t/~pt1". The copy can still
    // be read because the recorder does not remove it as the renderer would.
    EXPECT_EQ(read_file(sheaf.back().substr(7, sheaf.back().size() - 7 - 5)), "report\n");
    EXPECT_THAT(sheaf, testing::Not(testing::Contains(testing::StartsWith("caption:"))));
}

TEST_F(PrintJobs, AServerPrinterGetsOneRequest)
{
    // An empty Local option sends jobs to the server as requests instead of starting a program
    // here.
    ASSERT_EQ(set_option('P', "Local", ""), 0u);
    std::string received;
    // Reads the file during the request, while it is sure to exist, and answers with error 261 in
    // the upper 16 bits (17104896). That lets the test see the server's error come back through
    // SpiPrintTextFile.
    test_server->server().handle(147, [&received](kelsvr::RequestContext& call) -> ErrorWord {
        if (const std::string* file = call.request.text(0))
            received = read_file(*file);
        return static_cast<ErrorWord>(261) << 16;
    });
    const auto made = pages({{'T', kelsvr::testing::tiff_page()}});
    const std::int16_t list = page_list(made);
    // Making the pages and the list sent requests too; clearing here leaves just those of the two
    // print calls to count.
    test_server->server().trace().clear();
    EXPECT_EQ(SpiPrintPageList(list), error_number(261));
    const std::string text = dir.str("report.txt");
    write_file(text, "report bytes\n");
    EXPECT_EQ(SpiPrintTextFile(text.c_str()), error_number(261));
    EXPECT_EQ(requests_of(146), 1);
    EXPECT_EQ(requests_of(147), 1);
    EXPECT_EQ(received, "report bytes\n");
    // The pages are not fetched to this computer when the server does the printing.
    EXPECT_EQ(requests_of(SvrGetPageFile), 0);
}

// The same fixture with a printer of type DM, whose jobs go to lp as plain text and not to
// quire_print as a sheaf.
class PlainTextJobs : public PrintJobTest {
protected:
    void SetUp() override
    {
        PrintJobTest::SetUp();
        // Must follow the base SetUp, which selects the same printer name with type PCL.
        printer("Laser", "DM");
    }
};

// One page that is not text refuses the whole job with 88: the text page before it is not printed,
// lp is not started and no print file stays.
TEST_F(PlainTextJobs, PagesThatAreNotTextPrintNothing)
{
    install("lp", PROGRAM_RECORDER_PATH);
    const auto made = pages({{'A', "text\n"}, {'T', kelsvr::testing::tiff_page()}});
    EXPECT_EQ(KelErrNo(SpiPrintPageList(page_list(made))), 88);
    EXPECT_EQ(runs().size(), 0u);
    EXPECT_EQ(files_named("~pl"), std::vector<std::string> {});
}

TEST_F(PlainTextJobs, TextPagesAndNotesInOneFile)
{
    install("lp", PROGRAM_RECORDER_PATH);
    ASSERT_EQ(set_option('P', "Annotation", "*"), 0u);
    // Copies 0 is handed to lp as -n0, whereas quire_print gets at least -c1 in its cases.
    ASSERT_EQ(set_option('P', "Copies", "0"), 0u);
    printer("Laser", "DM");
    // The first line of the C page, which starts with an escape and a percent sign, is left out of
    // the print. Its text ends in a form feed already and must not get a second one.
    const auto made = pages({{'A', "first\nsecond\n"}, {'C', "\x1b%  line0 settings\ncold line\f"},
        {'M', "form data\n"}});
    annotate(made[2], 'N', 0, 0, 0, 0, 1, "call back");
    ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u) << KelErrMsg();
    const std::vector<Arguments> seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].size(), 5u);
    // Compared without the last element, because the print file's name differs from run to run.
    EXPECT_EQ(Arguments(seen[0].begin(), seen[0].end() - 1), (Arguments {"-s", "-c", "-n0", "-dLaser"}));
    EXPECT_THAT(seen[0].back(), testing::StartsWith(dir.str("tmp") + "/~pl"));
    const std::string label = "Doc ID " + made[2].image_docid.str() + "." + std::to_string(made[2].image_docseq)
        + " Page 3";
    // The pages follow one another in list order with the note last. A line end inside a page
    // becomes "\n\r" and the final one "\f\r". The note's own lines end in "\r\n", which is why
    // "\r\n\r" appears there.
    EXPECT_EQ(read_file(copy),
        "first\n\rsecond\f\r"
        "cold line\f\r"
        "form data\f\r"
        "\r\n\rSticky Note 1 for " + label + "\r\n\rCreated by admin 02/01/2024 09:30\r\n\rcall back\r\n\r\r\f\r");
    // The print file, the page copies, the overlay and the note file are gone.
    std::vector<std::string> left = temporary_files();
    EXPECT_EQ(left, std::vector<std::string> {});
}

// A list of files is printed by each item's page_type: A goes out as it is, C loses its settings
// line, and T is refused.
TEST_F(PlainTextJobs, FaxListItemsAndTheirKinds)
{
    install("lp", PROGRAM_RECORDER_PATH);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_FILES, list, 1, -1, 0), 0u);
    const std::pair<char, const char*> items[] = {{'A', "memo\n"}, {'C', "\x1b% x\nreport\n"}};
    std::int32_t position = 0;
    for (const auto& [type, text] : items) {
        IFile item;
        item.page_type = type;
        item.path = dir.str(std::string("item") + type);
        write_file(item.path.str(), text);
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&item, 1))), 0u);
        // The path is attached by position, counted from 0 in the order the items were added.
        ASSERT_EQ(SpiListSetFile(list, position++, item.path.str()), 0u);
    }
    ASSERT_EQ(SpiListSelectAll(list), 0u);
    ASSERT_EQ(SpiPrintPageList(list), 0u) << KelErrMsg();
    EXPECT_EQ(read_file(copy), "memo\f\rreport\f\r");
    IFile scanned;
    scanned.page_type = 'T';
    // The file holds plain text, yet the item is refused: the declared kind decides, not the
    // contents.
    scanned.path = dir.str("itemA");
    ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&scanned, 1))), 0u);
    // Select again, since the item was added after the first selection.
    ASSERT_EQ(SpiListSelectAll(list), 0u);
    EXPECT_EQ(KelErrNo(SpiPrintPageList(list)), 88);
    // Still the one run of the first job; the refused one started nothing.
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(PlainTextJobs, ATextFileGoesToLpAsItIs)
{
    install("lp", PROGRAM_RECORDER_PATH);
    // lp is not waited for: its record is a pipe that the test reads to the end.
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    const std::string text = dir.str("report.txt");
    write_file(text, "report\n");
    ASSERT_EQ(SpiPrintTextFile(text.c_str()), 0u);
    // Reading blocks until the program closes its end of the pipe, so the record is complete, with
    // its exit line, without any sleep.
    const std::string seen = read_file(record);
    // lp gets the user's own path and not a temporary copy, so the job must not delete the file
    // afterwards.
    EXPECT_EQ(seen, "run\narg -s\narg -c\narg -n0\narg -dLaser\narg " + text + "\nexit 0\n");
    EXPECT_EQ(read_file(text), "report\n");
}

// Runs the real lp with a printer of kind file, whose jobs land in the folder as .raw files; other
// files there are not counted.
TEST_F(PlainTextJobs, OurLpPrintsOneJob)
{
    install("lp", LP_PROGRAM_PATH);
    const std::string out = dir.str("laser");
    fs::create_directories(out);
    write_file(omra + "/etc/printers.ini",
        "[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + out + "\n");
    const auto made = pages({{'A', "first\nsecond\n"}});
    ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u) << KelErrMsg();
    std::vector<std::string> jobs;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".raw")
            jobs.push_back(entry.path().string());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(read_file(jobs[0]), "first\n\rsecond\f\r");
    // An unknown printer fails the job with 226.
    printer("Nobody", "DM");
    // The name is missing from printers.ini, so lp fails, and the page list job waits long enough
    // to report it.
    EXPECT_EQ(KelErrNo(SpiPrintPageList(page_list(made))), 226);
}

TEST_F(PlainTextJobs, OurLpToACupsPrinter)
{
    install("lp", LP_PROGRAM_PATH);
    // The test printer types an octet stream by its first bytes: the text is PostScript.
    IppPrinter ipp(dir.str("ipp"), "application/octet-stream,application/postscript");
    if (!ipp.running())
        GTEST_SKIP() << "the IPP test printer did not start on this machine";
    write_file(omra + "/etc/printers.ini", "[Devices]\nNet=cups,ipp:\n[Printer Net]\nkind=cups\nuri=" + ipp.uri() + "\n");
    printer("Net", "DM");
    const auto made = pages({{'A', "%!PS-Adobe-3.0\n(page one) show showpage\n"}});
    ASSERT_EQ(SpiPrintPageList(page_list(made)), 0u) << KelErrMsg();
    // Stop the printer before looking at its spool, so that no job file is still being written.
    ipp.stop();
    const auto files = ipp.job_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(ipp.spool() + "/" + files[0]), "%!PS-Adobe-3.0\n\r(page one) show showpage\f\r");
}

TEST(TextForLp, Texts)
{
    // The rules by example: an empty text still makes one page, the last line end turns into a
    // form feed, and a text that ends in a form feed gets no second one. A zero byte is kept at
    // the very start and dropped later. The 70000 characters exceed 65536, so a line buffer of
    // that size would show.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\f\r"},
        {"a\n", "a\f\r"},
        {"a\fb", "a\f\rb\f\r"},
        {"a\f", "a\f\r"},
        {"a\f\n", "a\f\r\r"},
        {"a\f\r", "a\f\r\r\r"},
        {std::string("\0ab", 3), std::string("\0ab\f\r", 5)},
        {std::string("a\0b\0", 4), "ab\f\r"},
        {"a\nb\n", "a\n\rb\f\r"},
        {"\n\n", "\n\r\f\r"},
        {std::string(70000, 'x') + "\n", std::string(70000, 'x') + "\f\r"},
    };
    for (const auto& [text, expected] : cases) {
        // Shortened to 20 characters to keep the long case out of the messages.
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 20)));
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), in);
        // The stream stands at its end after writing, and C requires a reposition between writing
        // and reading the same stream.
        std::rewind(in);
        ASSERT_EQ(CopyTextForLp(in, out), 0u);
        std::rewind(out);
        std::string written;
        for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
            written += static_cast<char>(c);
        EXPECT_EQ(written, expected);
        std::fclose(in);
        std::fclose(out);
    }
}

} // namespace
