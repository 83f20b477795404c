// Sheaf headers as golden bytes and as the readers take them back: the print and fax
// headers, codes outside their tables, quoting, the fax cover and its failures, and checked
// writes.
#include "spi/output/keloutput/tests/sheaf_fixture.h"

namespace sheaf_header_tests {

// The suite carries the struct's name; inside this namespace the struct is ::SheafHeader.
class SheafHeaderFixture : public SheafTest {};
using SheafHeader = SheafHeaderFixture;

// Fills nearly every print field and compares the whole header, so a change in order, key or word
// shows. The fixture's fixed clock, 1 March 2024 at 13:05, makes the date and time records
// constant.
TEST_F(SheafHeader, PrintHeaderWithEveryRecord)
{
    // The sheaf already starts with its verification line. close_sheaf adds the second one, checks
    // it and strips the line from the text, so the expected bytes begin at "sheaf:".
    Sheaf sheaf = open_sheaf();
    ::SheafHeader h = header_of(sheaf);
    h.duplex = 1;
    h.orientation = 4;
    h.paper_bin = 2;
    h.paper_size = 16;
    h.paper_source = 6;
    // Mode 2 is written as "resize" with the grid of rows by columns behind it, here resize2x3;
    // mode 1 gives "shrink" in the table test below.
    h.scale_mode = 2;
    h.tile_rows = 2;
    h.tile_columns = 3;
    h.statement_duplex = 2;
    h.statement_paper_source = 8;
    // The three two-sided fields share one set of words: 1 is binding, 2 is both and 3 is auto.
    // They get different values here, so a mix-up between them would show.
    h.statement_two_sided = 1;
    h.flyer_duplex = 0;
    h.flyer_paper_source = 1;
    h.flyer_two_sided = 3;
    h.two_sided = 2;
    // Code 1 writes two caption records. Their expressions contain colons, which separate fields
    // in a sheaf, so these are written as "|".
    h.caption = 1;
    h.format = "pcl5";
    h.device = "north!laser";
    h.device_type = "PCL";
    h.lp_options = "-o raw";
    // Goes in as a complete record of its own, so its colon stays a separator and is not replaced.
    h.free_line = "custom:record";
    h.page_click_name = "name";
    h.page_click_value = "value";
    ASSERT_EQ(WriteSheafHeader(h), 0u);
    EXPECT_EQ(close_sheaf(sheaf),
        "sheaf:" + sheaf.path + "\ndate:03/01/2024\ntime:1305\nuser:ann\nstatus:Q\n"
        "duplex:long\norientation:portrait\npaperbin:bin1\npapersize:a4\npapersource:upper\n"
        "scale:resize2x3\nstatement_duplex:short\nstatement_papersource:manual\n"
        "statement_twosided:binding\nflyer_duplex:no\nflyer_papersource:tray1\nflyer_twosided:auto\n"
        "twosided:both\n"
        "caption:\"DocID| \" + docid + \" Page| \" + page + \" \" + trim( (len(pagedesc) = 0) ? \"\" | \"(\" + "
        "left(pagedesc,50) + \")\" ) + \" Date| \" + docdate + \" FolderID| \" + folid\n"
        "caption:\"Description| \" + left(docdesc, 90)\n"
        "format:pcl5\ndevice:north!laser\ndevicetype:PCL\nlp_opts:-o raw\ncustom:record\npage_click:name:value\n");
    // Writing the header also leaves the three two-sided modes in shared state, which outlives
    // this header; the fixture resets the writers around each test.
    EXPECT_EQ(sheaf_bind_modes().two_sided, 2);
    EXPECT_EQ(sheaf_bind_modes().statement_two_sided, 1);
    EXPECT_EQ(sheaf_bind_modes().flyer_two_sided, 3);
    const auto captions = records(sheaf.path, "caption");
    ASSERT_EQ(captions.size(), 2u);
    // Field 0 is the key and field 1 the text, where the reader has turned "|" back into a colon.
    EXPECT_EQ(captions[1][1], "\"Description: \" + left(docdesc, 90)");
}

// The fax side of the header. Fields that are not set still give records, such as duplex:no and
// orientation:auto, but no papersize or caption record appears.
TEST_F(SheafHeader, FaxHeaderWithEveryRecord)
{
    Sheaf sheaf = open_sheaf();
    ::SheafHeader h = header_of(sheaf);
    // The format makes this a fax: with "fine" the sendtime, save, retry and priority records are
    // written, with "pcl5" they are not.
    h.format = "fine";
    h.send_time = "12:30";
    // Form 7 leads through the rows FAXCOVER 007 and FORM 007 to faxcover\STANDARD. Its .cov file
    // is fetched from the host and named in the wincover record.
    h.cover_form = 7;
    h.save = 1;
    // Count and interval share one record, retry:3:10, so the colon between them is a real
    // separator, unlike the one in the send time.
    h.retry_count = 3;
    h.retry_interval = 10;
    h.priority = 2;
    h.device = "Fax1";
    h.phone_id = "ACME";
    h.phone = "555-0100";
    h.alternate_phone = "555-0101";
    h.to = "Accounts";
    h.from = "Ann";
    h.subject = "Invoices";
    h.message = dir.str("message.txt");
    ASSERT_EQ(WriteSheafHeader(h), 0u);
    const std::string cover = client + "/rozireru/g_form/faxcover/STANDARD.cov";
    EXPECT_EQ(close_sheaf(sheaf),
        "sheaf:" + sheaf.path + "\ndate:03/01/2024\ntime:1305\nuser:ann\nstatus:Q\n"
        "sendtime:12|30\nsave:yes\nretry:3:10\npriority:2\n"
        "duplex:no\norientation:auto\npaperbin:panel\npapersource:panel\nscale:none\nstatement_duplex:no\n"
        "statement_papersource:panel\nstatement_twosided:front\nflyer_duplex:no\nflyer_papersource:panel\n"
        "flyer_twosided:front\ntwosided:front\nformat:fine\ndevice:Fax1\n"
        "phone_id:ACME\nphone:555-0100\nalt_phone:555-0101\nwincover:" + cover + "\n"
        "to:Accounts\nfrom:Ann\nsubject:Invoices\nmessage:" + dir.str("message.txt") + "\n");
    // The cover page fetched from the host, in its place on this computer.
    EXPECT_EQ(read_file(cover), "COVER PAGE BYTES");
    EXPECT_EQ(records(sheaf.path, "sendtime").at(0).at(1), "12:30");
}

// A table of small headers. present lists whole lines that must be there, absent lists starts of
// lines that must not, so "cover:" does not catch "wincover:" and both are listed.
TEST_F(SheafHeader, RecordsByTheirCodesAndTexts)
{
    struct Case {
        const char* what;
        std::function<void(::SheafHeader&)> set;
        std::vector<std::string> present; // records the header holds
        std::vector<std::string> absent; // keys it does not hold
    };
    const Case cases[] = {
        {"codes outside their tables",
            [](::SheafHeader& h) {
                // A code without a word in its table drops its record, and the call still
                // succeeds. For the paper size, 0x10000 is letter in a later case, and 0x10001 has
                // no word.
                h.duplex = 3;
                h.orientation = 1;
                h.paper_bin = 5;
                h.paper_size = 0x10001;
                h.paper_source = 9;
                h.scale_mode = 4;
                h.two_sided = -1;
                h.flyer_two_sided = 4;
            },
            {"statement_duplex:no"},
            {"duplex:", "orientation:", "paperbin:", "papersize:", "papersource:", "scale:", "twosided:",
                "flyer_twosided:"}},
        {"flyer two-sided binding", [](::SheafHeader& h) { h.flyer_two_sided = 1; }, {"flyer_twosided:binding"},
            {}},
        {"shrink to a grid",
            [](::SheafHeader& h) {
                h.scale_mode = 1;
                h.tile_rows = 2;
                h.tile_columns = 2;
            },
            {"scale:shrink2x2"}, {"papersize:"}},
        {"a path with a drive colon",
            [](::SheafHeader& h) {
                h.device = "C:\\tmp\\x.tif";
                h.paper_size = 0x10000;
            },
            {"device:C|\\tmp\\x.tif", "papersize:letter"}, {}},
        {"line ends in texts",
            [](::SheafHeader& h) {
                h.format = "normal";
                // A carriage return and a line feed each become a blank, hence two blanks after
                // "Invoices", and the colons become "|". The text therefore stays inside its own
                // record and cannot start a page record.
                h.subject = "Invoices\r\npage:T:/etc/passwd:O::::";
                h.to = "a\nb";
                h.cover_form = 7;
                // Line ends are replaced here too, but the colon stays because the text is a whole
                // record.
                h.free_line = "note:one\ntwo";
                h.device_type = "T:1";
                // A lone line end is not an empty text, so the record is written with a blank as
                // its value.
                h.send_time = "\n";
            },
            {"subject:Invoices  page|T|/etc/passwd|O||||", "to:a b", "note:one two", "devicetype:T|1",
                "sendtime: ", "save:no", "retry:0:0", "priority:0"},
            {"page:"}},
        {"a print job has no fax records", [](::SheafHeader& h) { h.format = "pcl5"; }, {"format:pcl5"},
            {"sendtime:", "save:", "retry:", "priority:", "cover:", "wincover:"}},
        {"a fax without cover texts",
            [](::SheafHeader& h) {
                h.format = "fine";
                // With no cover text filled in, the form number alone brings no cover record, and
                // an empty text brings no record of its own.
                h.cover_form = 7;
                h.send_time = "";
                h.to = "";
            },
            {"format:fine"}, {"sendtime:", "cover:", "wincover:", "to:"}},
        {"no caption records without captions", [](::SheafHeader& h) { h.caption = 2; }, {}, {"caption:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sheaf sheaf = open_sheaf();
        ::SheafHeader h = header_of(sheaf);
        c.set(h);
        ASSERT_EQ(WriteSheafHeader(h), 0u);
        const std::vector<std::string> written = lines(close_sheaf(sheaf));
        for (const std::string& record : c.present)
            EXPECT_THAT(written, testing::Contains(record));
        for (const std::string& key : c.absent)
            EXPECT_THAT(written, testing::Not(testing::Contains(testing::StartsWith(key))));
    }
    // The readers give a drive path back as it was.
    Sheaf sheaf = open_sheaf();
    ::SheafHeader h = header_of(sheaf);
    h.device = "C:\\tmp\\x.tif";
    ASSERT_EQ(WriteSheafHeader(h), 0u);
    close_sheaf(sheaf);
    // The header test case above shows "C|" on disk; reading the record gives the colon back, so
    // callers see the real path.
    EXPECT_EQ(records(sheaf.path, "device").at(0).at(1), "C:\\tmp\\x.tif");
}

// Cover forms that cannot be used. Forms 21 to 25 have names that climb out of the cover folder,
// start at a root or a drive, or are empty, and they fail with 272. Form 26 has no FORM row and
// fails with 105.
TEST_F(SheafHeader, CoverFormsAndTheirFailures)
{
    test_server->add_setup_row("north", "FAXCOVER", "021", "Climbing out");
    test_server->add_setup_row("north", "FORM", "021", "..\\..\\outside");
    test_server->add_setup_row("north", "FAXCOVER", "022", "Absolute");
    test_server->add_setup_row("north", "FORM", "022", "/etc/passwd");
    test_server->add_setup_row("north", "FAXCOVER", "023", "Drive");
    test_server->add_setup_row("north", "FORM", "023", "C:\\cover");
    test_server->add_setup_row("north", "FAXCOVER", "024", "Empty");
    test_server->add_setup_row("north", "FORM", "024", "");
    test_server->add_setup_row("north", "FAXCOVER", "025", "Inner climb");
    test_server->add_setup_row("north", "FORM", "025", "faxcover/../../x");
    // The FORM row for 026 is left out on purpose, so the FAXCOVER read succeeds and the next read
    // fails.
    test_server->add_setup_row("north", "FAXCOVER", "026", "No FORM row");
    struct Case {
        int form;
        ErrorWord error;
        std::string text;
        std::string cover; // the cover record written
    };
    // Form 8 succeeds although its cover page file does not exist on the host: the record names
    // the form, "cover:MISSING", instead of a fetched file.
    const Case cases[] = {
        {8, 0, "", "cover:MISSING"}, // 126 fails, 127 answers
        {12, error_number(272), "Form Number 12", ""}, // no FAXCOVER row
        {21, error_number(272), "Form Number 21", ""},
        {22, error_number(272), "Form Number 22", ""},
        {23, error_number(272), "Form Number 23", ""},
        {24, error_number(272), "Form Number 24", ""},
        {25, error_number(272), "Form Number 25", ""},
        {26, error_number(105), "", ""}, // the FORM read's own error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        Sheaf sheaf = open_sheaf();
        ::SheafHeader h = header_of(sheaf);
        h.format = "fine";
        h.device = "Fax1";
        h.cover_form = c.form;
        h.to = "Accounts";
        const ErrorWord error = WriteSheafHeader(h);
        EXPECT_EQ(KelErrNo(error), KelErrNo(c.error));
        // Form 26 and the success case name no text, so the error location is left unchecked for
        // them.
        if (!c.text.empty()) {
            EXPECT_EQ(KelErrLoc().text, c.text);
        }
        // close_sheaf also checks the verification lines, so a header that broke off must still
        // leave a sheaf that reads back.
        const std::vector<std::string> written = lines(close_sheaf(sheaf));
        // The records before the cover stay; none after it is written on failure.
        EXPECT_EQ(written.back(), c.error ? "device:Fax1" : "to:Accounts");
        if (!c.cover.empty()) {
            EXPECT_THAT(written, testing::Contains(c.cover));
        }
    }
    // Nothing was written outside the cover folder.
    EXPECT_FALSE(std::filesystem::exists(client + "/outside.cov"));
    // These are the places the names would lead to from client/rozireru/g_form: "..\..\outside"
    // ends in the client folder, and "faxcover/../../x" in rozireru.
    EXPECT_FALSE(std::filesystem::exists(dir.str("outside.cov")));
    EXPECT_FALSE(std::filesystem::exists(client + "/rozireru/x.cov"));
}

// On /dev/full opening succeeds and writing fails for lack of space, which gives a disk-full error
// without filling a disk.
TEST_F(SheafHeader, FailedWritesNameTheSheaf)
{
    // Unbuffered: the first record fails.
    std::FILE* full = std::fopen("/dev/full", "w+b");
    ASSERT_NE(full, nullptr);
    // Must come before any other use of the stream, or the buffering may not change.
    std::setvbuf(full, nullptr, _IONBF, 0);
    ::SheafHeader h;
    h.stream = full;
    h.sheaf_name = dir.str("tmp/job.shf");
    EXPECT_EQ(WriteSheafHeader(h), error_number(3));
    // The error location carries sheaf_name from the header, not the path the stream was opened
    // with.
    EXPECT_EQ(KelErrLoc().text, dir.str("tmp/job.shf"));
    std::fclose(full);
    // Buffered: the close finds the lost bytes.
    full = std::fopen("/dev/full", "w+b");
    ASSERT_NE(full, nullptr);
    h.stream = full;
    // The short header fits into the stream's buffer, so nothing has reached the device yet and
    // the writer reports success.
    EXPECT_EQ(WriteSheafHeader(h), 0u);
    EXPECT_EQ(close_sheaf_job(full, "job.shf"), error_number(3));
    // The stream pointer is cleared even when the close fails, so a caller does not close it
    // twice. h.stream still holds the old value and must not be used again.
    EXPECT_EQ(full, nullptr);
    EXPECT_EQ(KelErrLoc().text, "job.shf");
}

// Checks the records written outside the header: the two background forms, a page of notes and a
// page from a text file.
TEST_F(SheafHeader, BackgroundFormNoteAndTextFileRecords)
{
    Sheaf sheaf = open_sheaf();
    // true selects the statement_bgform key and the S mark. The group name "statements" becomes a
    // folder under client/coldform, whereas the path /srv/forms below is written as given.
    ASSERT_EQ(write_background_form(sheaf.stream, true, "C:/forms/bg.frm", "statements"), 0u);
    ASSERT_EQ(write_background_form(sheaf.stream, false, "bg.frm", "/srv/forms"), 0u);
    ASSERT_EQ(write_note_page(sheaf.stream, dir.str("tmp/notes")), 0u);
    ASSERT_EQ(write_text_file_page(sheaf.stream, "C:\\tmp\\copy.txt"), 0u);
    const std::string blank = dir.str("tmp") + "/blank.txt";
    EXPECT_EQ(close_sheaf(sheaf),
        "statement_bgform:C:" + blank + ":O:C|/forms/bg.frm::S:" + client + "/coldform/statements:\n"
        "bgform:C:" + blank + ":O:bg.frm:::/srv/forms:\n"
        "page:A:" + dir.str("tmp/notes") + ":T::::\n"
        "page:A:C|\\tmp\\copy.txt:T:::\n");
    // The blank page is made by the background form call itself: 249 blanks, a full stop and a
    // line end, 251 bytes in all.
    EXPECT_EQ(read_file(blank), std::string(249, ' ') + ".\n");
    // Empty fields count: the key, C, the blank page, O, the form, two empty fields, the folder
    // and the empty one after the last colon make nine.
    EXPECT_EQ(records(sheaf.path, "bgform").at(0).size(), 9u);
    // Without KELTMP there is no blank page and no background form.
    zun_putenv("KELTMP=");
    Sheaf none;
    // Opened by hand, since open_sheaf asks KelTemp for a name and KELTMP is empty here.
    none.path = dir.str("none.shf");
    none.stream = std::fopen(none.path.c_str(), "w+b");
    KelSheafVerifyAdd(none.stream);
    // The missing folder is not an error: the call returns 0 and leaves the sheaf without a
    // record.
    ASSERT_EQ(write_background_form(none.stream, false, "bg.frm", "statements"), 0u);
    EXPECT_EQ(close_sheaf(none), "");
}

} // namespace sheaf_header_tests
