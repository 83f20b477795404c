// The local-or-server test and the printer and fax option sets against the stand-in.
#include "spi/output/keloutput/tests/output_fixture.h"

#include <functional>
#include <sstream>

namespace {

// Adds nothing to OutputTest; it only gives these tests a suite name of their own.
class OutputOptions : public OutputTest {};

// One row of the option table: the value stored on the server and the code expected in the option
// set. Pointers to members let a row name its field, so one loop can check them all. Just one of
// the two pointers is set, and device_class says which; following the null one would be undefined.
struct OptionCase {
    char device_class;
    const char* option;
    const char* value;
    int PrintOpts::*print_field;
    int FaxOpts::*fax_field;
    int expected;
};

// Builds a printer row, leaving the fax pointer null to agree with device class 'P'.
OptionCase print_case(const char* option, const char* value, int PrintOpts::*field, int expected)
{
    return {'P', option, value, field, nullptr, expected};
}

// The fax counterpart, with the printer pointer null.
OptionCase fax_case(const char* option, const char* value, int FaxOpts::*field, int expected)
{
    return {'F', option, value, nullptr, field, expected};
}

// Each row stores one option, reloads the whole set and looks at one field. Values of earlier rows
// stay on the server, which does no harm because a row always writes the option it checks.
TEST_F(OutputOptions, EveryOptionValueGivesItsCode)
{
    using P = PrintOpts;
    using F = FaxOpts;
    // Names match by case: "Folder" gives 1 but "folder" 0, "Tray 1" gives 1 but "tray 1" 0. A
    // flag is on for "*" and off for "yes". Numbers may have a leading space; "three" and the too
    // large 99999999999 give 0. The long page filters need only their start, so "Signature pages
    // unless none" is already 4, while "Signature pages unless" is 0. An empty value is not always
    // 0: page format gives 1, two-sided forms 3 and paper size 0x10000. Paper sizes are single
    // bits, such as 16 for A4 and 8192 for B5.
    const OptionCase cases[] = {
        print_case("Annotation", "*", &P::annotations, 1),
        print_case("Annotation", "yes", &P::annotations, 0),
        print_case("Break Tiling By", "Folder", &P::break_rule, 1),
        print_case("Break Tiling By", "Document", &P::break_rule, 2),
        print_case("Break Tiling By", "folder", &P::break_rule, 0),
        print_case("Copies", "3", &P::copies, 3),
        print_case("Copies", "", &P::copies, 0),
        print_case("Copies", "three", &P::copies, 0),
        print_case("Copies", "99999999999", &P::copies, 0),
        print_case("Duplex", "Long Edge", &P::duplex, 1),
        print_case("Duplex", "Short Edge", &P::duplex, 2),
        print_case("Duplex", "", &P::duplex, 0),
        print_case("Orientation", "Portrait", &P::orientation, 4),
        print_case("Orientation", "Landscape", &P::orientation, 3),
        print_case("Orientation", "", &P::orientation, 0),
        print_case("Page Filter", "Form pages only", &P::page_filter, 1),
        print_case("Page Filter", "Signature pages only", &P::page_filter, 2),
        print_case("Page Filter", "Signature pages unless incomplete (when signed)", &P::page_filter, 3),
        print_case("Page Filter", "Signature pages unless none found", &P::page_filter, 4),
        print_case("Page Filter", "Signature pages unless", &P::page_filter, 0),
        print_case("Page Format", "None", &P::scale_mode, 0),
        print_case("Page Format", "Resize to Fit Tile", &P::scale_mode, 2),
        print_case("Page Format", "Stretch to Fill Tile", &P::scale_mode, 3),
        print_case("Page Format", "", &P::scale_mode, 1),
        print_case("Paper Bin", "Standard", &P::paper_bin, 1),
        print_case("Paper Bin", "Bin 1", &P::paper_bin, 2),
        print_case("Paper Bin", "Bin 2", &P::paper_bin, 3),
        print_case("Paper Bin", "Bin 3", &P::paper_bin, 4),
        print_case("Paper Bin", "", &P::paper_bin, 0),
        print_case("Paper Size", "Executive - 7.25 x 10.5 in", &P::paper_size, 0x400000),
        print_case("Paper Size", "Legal - 8.5 x 14 in", &P::paper_size, 0x20000),
        print_case("Paper Size", "A4 - 210 x 297 mm", &P::paper_size, 16),
        print_case("Paper Size", "B5 - 176 x 250 mm", &P::paper_size, 8192),
        print_case("Paper Size", "", &P::paper_size, 0x10000),
        print_case("Paper Source", "Upper Tray", &P::paper_source, 6),
        print_case("Paper Source", "Lower Tray", &P::paper_source, 7),
        print_case("Paper Source", "Manual Input", &P::paper_source, 8),
        print_case("Paper Source", "Tray 1", &P::paper_source, 1),
        print_case("Paper Source", "Tray 5", &P::paper_source, 5),
        print_case("Paper Source", "tray 1", &P::paper_source, 0),
        print_case("Tiled Columns", "2", &P::tile_columns, 2),
        print_case("Tiled Rows", " 3", &P::tile_rows, 3),
        print_case("Two-sided Forms", "Front side only", &P::two_sided, 0),
        print_case("Two-sided Forms", "Both and retain binding", &P::two_sided, 1),
        print_case("Two-sided Forms", "Both but ignore binding", &P::two_sided, 2),
        print_case("Two-sided Forms", "", &P::two_sided, 3),
        print_case("Statement Duplex", "Short Edge", &P::statement_duplex, 2),
        print_case("Statement Paper Source", "Tray 2", &P::statement_paper_source, 2),
        print_case("Statement Two-sided Forms", "Both and retain binding", &P::statement_two_sided, 1),
        print_case("Statement Two-sided Forms", "", &P::statement_two_sided, 3),
        print_case("Statement Print", "*", &P::statement_print, 1),
        print_case("Flyer Duplex", "Long Edge", &P::flyer_duplex, 1),
        print_case("Flyer Paper Source", "Manual Input", &P::flyer_paper_source, 8),
        print_case("Flyer Two-sided Forms", "Front side only", &P::flyer_two_sided, 0),
        print_case("Flyer Document Seq", "7", &P::flyer_docseq, 7),
        print_case("Caption", "*", &P::caption, 1),
        print_case("Caption", "", &P::caption, 0),
        fax_case("Annotation", "*", &F::annotations, 1),
        fax_case("Break Tiling By", "Document", &F::break_rule, 2),
        fax_case("Cover Sheet", "12", &F::cover_form, 12),
        fax_case("Orientation", "Landscape", &F::orientation, 3),
        fax_case("Page Filter", "Signature pages unless none", &F::page_filter, 4),
        fax_case("Page Format", "", &F::scale_mode, 1),
        fax_case("Paper Size", "Legal - 8.5 x 14 in", &F::paper_size, 0x20000),
        fax_case("Paper Size", "", &F::paper_size, 0x10000),
        fax_case("Statement Print", "*", &F::statement_print, 1),
        fax_case("Priority", "5", &F::priority, 5),
        fax_case("Retry Count", "3", &F::retry_count, 3),
        fax_case("Retry Interval", "10", &F::retry_interval, 10),
        fax_case("Save", "*", &F::save, 1),
        fax_case("Save", "", &F::save, 0),
        fax_case("Tiled Columns", "2", &F::tile_columns, 2),
        fax_case("Tiled Rows", "4", &F::tile_rows, 4),
        fax_case("Two-sided Forms", "", &F::two_sided, 3),
        fax_case("Statement Two-sided Forms", "Both but ignore binding", &F::statement_two_sided, 2),
        fax_case("Flyer Two-sided Forms", "Front side only", &F::flyer_two_sided, 0),
        fax_case("Flyer Document Seq", "4", &F::flyer_docseq, 4),
        fax_case("Caption", "*", &F::caption, 1),
    };
    for (const OptionCase& c : cases) {
        // All rows share the same two checks, so the trace is what tells which option and value
        // failed.
        SCOPED_TRACE(std::string(1, c.device_class) + " " + c.option + " = [" + c.value + "]");
        ASSERT_EQ(set_option(c.device_class, c.option, c.value), 0u);
        // Chooses the load and the option set together, so the member pointer followed is the one
        // the row filled in.
        if (c.device_class == 'P') {
            SpiInitLocalPrinter(nullptr, "laser", "PCL");
            EXPECT_EQ(print_opts().*c.print_field, c.expected);
        } else {
            SpiInitLocalFax();
            EXPECT_EQ(fax_opts().*c.fax_field, c.expected);
        }
    }
}

// Over-long text is shortened, not refused: a flyer document id keeps 14 characters and a send
// time 255.
TEST_F(OutputOptions, TextOptionsAreCutToTheirWidths)
{
    ASSERT_EQ(set_option('P', "Flyer Document ID", "FLYER-0123456789"), 0u);
    ASSERT_EQ(set_option('F', "Flyer Document ID", "F2"), 0u);
    ASSERT_EQ(set_option('F', "Send Time", std::string(300, 'x')), 0u);
    // Null is accepted for the resource, the name and the type; the options are loaded all the
    // same.
    SpiInitLocalPrinter(nullptr, nullptr, nullptr);
    SpiInitLocalFax();
    // "FLYER-" is 6 characters, so 8 of the 10 digits fit in the 14.
    EXPECT_EQ(print_opts().flyer_docid, "FLYER-01234567");
    EXPECT_EQ(fax_opts().flyer_docid, "F2");
    EXPECT_EQ(fax_opts().send_time, std::string(255, 'x'));
    ASSERT_EQ(set_option('F', "Send Time", "12:30"), 0u);
    SpiInitLocalFax();
    // A shorter value replaces the 255 characters completely, with no tail of the old text behind
    // it.
    EXPECT_EQ(fax_opts().send_time, "12:30");
}

TEST_F(OutputOptions, LocalValuesAndNoConnection)
{
    // Only the first character decides: "*x" counts as local, "x" does not.
    const std::pair<const char*, bool> cases[] = {{"*", true}, {"*x", true}, {"", false}, {"x", false}};
    for (const auto& [value, local] : cases) {
        SCOPED_TRACE(value);
        ASSERT_EQ(set_option('P', "Local", value), 0u);
        ASSERT_EQ(set_option('F', "Local", value), 0u);
        EXPECT_EQ(SpiIsLocalPrinter(), local);
        EXPECT_EQ(SpiIsLocalFax(), local);
    }
    // No login at all: request 82 answers 66 and both devices count as this computer's.
    server_handles_reset();
    output_library_reset();
    std::string option = "Local", value;
    // Shows that the request itself fails with 66. The loop left Local at "x", which answered
    // false, so the two true answers below can come only from the failed request.
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrGetOption, {'P', &option, &value})), 66);
    EXPECT_TRUE(SpiIsLocalPrinter());
    EXPECT_TRUE(SpiIsLocalFax());
}

// Three loads in a row: local, not local, local again. The middle one must leave the whole set
// untouched, including the printer and type passed to it.
TEST_F(OutputOptions, PrinterOptionsLoadOnlyWhilePrintingIsLocal)
{
    IResource printer;
    printer.ch1 = 'P';
    printer.text1 = "north!laser";
    printer.text2 = "PCL";
    ASSERT_EQ(set_option('P', "Copies", "2"), 0u);
    SpiInitLocalPrinter(&printer, "north!laser", "PCL");
    EXPECT_EQ(print_opts().printer, printer);
    EXPECT_EQ(print_opts().printer_name, "north!laser");
    EXPECT_EQ(print_opts().copies, 2);

    ASSERT_EQ(set_option('P', "Local", ""), 0u);
    ASSERT_EQ(set_option('P', "Copies", "5"), 0u);
    // Neither the new arguments nor the stored 5 copies may show: the set still holds the first
    // printer, PCL and 2 copies.
    SpiInitLocalPrinter(nullptr, "south!other", "DM");
    EXPECT_EQ(print_opts().printer, printer);
    EXPECT_EQ(print_opts().printer_type, "PCL");
    EXPECT_EQ(print_opts().copies, 2);

    ASSERT_EQ(set_option('P', "Local", "*"), 0u);
    SpiInitLocalPrinter(nullptr, "south!other", "DM");
    // With printing local again, a null resource resets the stored printer to an empty one instead
    // of keeping the first.
    EXPECT_EQ(print_opts().printer, IResource {});
    EXPECT_EQ(print_opts().printer_type, "DM");
    // The 5 was stored while printing was not local and is picked up only by this load.
    EXPECT_EQ(print_opts().copies, 5);
}

// Unlike the printer set, the fax device name is loaded even while Local is empty. Whether the
// device is a Windows one then depends on the type text in its setup row.
TEST_F(OutputOptions, FaxDeviceNameAndWindowsFaxTest)
{
    // No fax device at all.
    ASSERT_EQ(set_option('F', "Local", ""), 0u);
    SpiInitLocalFax();
    EXPECT_EQ(fax_opts().device_name, "");
    EXPECT_FALSE(SpiIsWin2000Fax());

    // The last column decides the test: "win2000 Server" is recognised, "Windows 2000" is not. The
    // first row's name carries a "north!" prefix, which is dropped from the device name kept in
    // the options.
    test_server->add_setup_row("north", "RESOURCE_F", "north!Fax1", "Fax one", "win2000 Server");
    test_server->add_setup_row("north", "RESOURCE_F", "Fax2", "Fax two", "Windows 2000");
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"north!Fax1", "Fax1", true}, {"Fax2", "Fax2", false}};
    for (const auto& [device, kept, windows] : cases) {
        SCOPED_TRACE(device);
        std::string name = device;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {'F', &name}), 0u);
        // Needed on each pass, because the pass before ended with Local set to "*".
        ASSERT_EQ(set_option('F', "Local", ""), 0u);
        SpiInitLocalFax();
        EXPECT_EQ(fax_opts().device_name, kept);
        EXPECT_EQ(SpiIsWin2000Fax(), windows);
        // A local fax device is always offered the Windows cover pages.
        ASSERT_EQ(set_option('F', "Local", "*"), 0u);
        // Holds for Fax2 as well, whose type was refused just above, and without another
        // SpiInitLocalFax: the Local option is asked for at the time of the call.
        EXPECT_TRUE(SpiIsWin2000Fax());
    }
}

// Loads the printer options twice under different environment settings, then compares the log with
// the steps of the first load and with the last step of the second.
TEST_F(OutputOptions, EnvironmentSettingsAndTheStepLog)
{
    const std::string log = dir.str("log.txt");
    // The log settings go in before the first load, whose opening lines are among those expected.
    zun_putenv("LOGFILE=" + log);
    zun_putenv("DEBUG=1");
    zun_putenv("WAITFORSHEAF=2");
    ASSERT_EQ(set_option('P', "Annotation", "*"), 0u);
    ASSERT_EQ(set_option('P', "Paper Size", "A4 - 210 x 297 mm"), 0u);
    SpiInitLocalPrinter(nullptr, "north!laser", "PCL");
    EXPECT_EQ(print_opts().wait_for_sheaf, 2);
    EXPECT_EQ(print_opts().send_to_file, "");

    zun_putenv("WAITFORSHEAF=0");
    zun_putenv("SHEAFTOFILE=" + dir.str("out.pcl"));
    SpiInitLocalPrinter(nullptr, "north!laser", "PCL");
    EXPECT_EQ(print_opts().send_to_file, dir.str("out.pcl"));
    // WAITFORSHEAF=0 together with a SHEAFTOFILE path ends up as 1, not 0.
    EXPECT_EQ(print_opts().wait_for_sheaf, 1);

    // Keeps the text from "keloutput: " on, which drops whatever precedes it on the line, and
    // passes over lines without that mark.
    std::vector<std::string> lines;
    std::istringstream text(read_file(log));
    for (std::string line; std::getline(text, line);)
        if (const auto at = line.find("keloutput: "); at != std::string::npos)
            lines.push_back(line.substr(at));
    // The log text is matched to the letter, "typr" included.
    std::vector<std::string> expected = {"keloutput: In SpiInitLocalPrinter", "keloutput: KelGetValue(Local), ierr[0]",
        "keloutput: printer [north!laser] typr[PCL]"};
    // Listed in the order the load logs them. The tags are not always the option names without
    // spaces: "Statement Print" is logged as PrintStatement and "Flyer Document ID" as FlyerDocId.
    const char* tags[] = {"Annotation", "BreakTilingBy", "Copies", "Duplex", "Orientation", "PageFilter", "PageFormat",
        "PaperBin", "PaperSize", "PaperSource", "TiledColumns", "TiledRows", "TwoSidedForms", "StatementDuplex",
        "StatementPaperSource", "StatementTwoSidedForms", "PrintStatement", "FlyerDuplex", "FlyerPaperSource",
        "FlyerTwoSidedForms", "FlyerDocId", "FlyerDocSeq", "Caption"};
    for (const char* tag : tags) {
        // Annotation and Paper Size are the two options set in this test, so the other tags are
        // expected with an empty value.
        const std::string value = std::string(tag) == "Annotation" ? "*"
            : std::string(tag) == "PaperSize"                      ? "A4 - 210 x 297 mm"
                                                                   : "";
        expected.push_back("keloutput: KelGetValue(" + std::string(tag) + ") [" + value + "]");
    }
    // Both values belong to the first load, before the environment was changed: a wait of 2 and no
    // output file.
    expected.push_back("keloutput: printopts.waitforsheaf [2]");
    expected.push_back("keloutput: printopts.sendtofile []");
    // Guards the next line: 3 opening lines, 23 tags and 2 closing lines make 28, and taking that
    // many from a shorter list would run past its end.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    // The second load logs its output file last, so its path closes the log.
    EXPECT_EQ(lines.back(), "keloutput: printopts.sendtofile [" + dir.str("out.pcl") + "]");
}

} // namespace
