// Page captions against the stand-in, custom and standard, as the renderer's caption band
// reads them back; and whole sheafs printed by the real quire_print.
#include "spi/output/keloutput/tests/sheaf_fixture.h"

#include "platform/sys/spawn.h"
#include "spi/output/pages/caption_band.h"

#include <tiffio.h>

namespace {

// Stored as map.frm, the name CABINFO gives in its FieldMap line. That line is what selects custom
// captions: a CABINFO without it still gives the standard ones.
const char* const field_map = "formtype(\"Search\")\nlink(\"S\", \"\", \"\", \"\", \"x\", \"\", \"\", \"\", \"\", \"\", \"\", "
                              "\"\")\ndatatype(\"A\", 0, 10, 6, 0, 0, \"\", , )\nply(\"Search#1\", , 0.5, 10, 0, \"\", "
                              "\"\")\n";

// Fixture that writes a captioned sheaf and reads its records back, so the tests see the text as
// stored, separators still doubled, before looking single values up through page_environment().
class Captions : public SheafTest {
protected:
    void put_cabinet_file(const std::string& name, const std::string& text)
    {
        write_file(north + "/cabinets/kel/CAB1/" + name, text);
    }

    // A caption job over the pages: the header's caption records and each page's values.
    struct CaptionRun {
        std::vector<std::string> header;
        std::vector<std::string> values;
    };
    // The caption fields are open before the header is written, and the sheaf is closed before its
    // records are read. Works for custom and standard captions alike; what differs is the cabinet
    // files put in place beforehand.
    CaptionRun run(const std::vector<image_t>& pages)
    {
        CaptionRun result;
        CaptionFieldsOpen();
        Sheaf sheaf = open_sheaf();
        ::SheafHeader header = header_of(sheaf);
        header.caption = 1;
        header.two_sided = 2;
        EXPECT_EQ(WriteSheafHeader(header), 0u);
        EXPECT_EQ(PageList2Sheaf(page_list(pages), 0, 1, 1, 0, 80, 0, 0, "", 0, 1, sheaf.stream), 0u)
            << KelErrMsg();
        CaptionFieldsClose();
        close_sheaf(sheaf);
        for (const auto& record : records(sheaf.path, "caption"))
            result.header.push_back(record.at(1));
        for (const auto& record : records(sheaf.path, "page"))
            result.values.push_back(record.size() > 8 ? record[8] : "<none>");
        return result;
    }
};

TEST_F(Captions, CustomFieldsWithTheirSeparatorsDoubled)
{
    put_cabinet_file("CABINFO",
        "4.93\n[FieldTags]\nFOLID=Folder\nNAME=Customer\nAMOUNT=Amount\nPAGENO=Page\n\nFieldMap=map.frm\n");
    put_cabinet_file("map.frm", field_map);
    // The description carries both separator characters, a comma and an equals sign, inside the
    // NAME value.
    const doc_t d = document("NAME_Smith,J.=x AMOUNT_12", "OPEN");
    folder_with("F-CAP", d);
    const image_t page = add_page(d, 1, 'T', "x");
    const CaptionRun result = run({page});
    EXPECT_FALSE(CaptionFieldsActive());
    EXPECT_EQ(result.header, (std::vector<std::string> {"line1", "line2", "line3"}));
    ASSERT_EQ(result.values.size(), 1u);
    // Single commas part the three lines and a single = follows each name; the same characters
    // inside a value are doubled. "Smith,J.=x" becomes "Smith,,J.==x", and the ", " joining
    // Customer and Amount on line2 becomes ",, ".
    EXPECT_EQ(result.values[0], "line1=Folder: F-CAP,line2=Customer: Smith,,J.==x,, Amount: 12,line3=Page: 1");
    page_environment() = result.values[0];
    // The lookup turns each doubled separator back into one, so the text returns as it was before
    // escaping.
    EXPECT_EQ(env_value_lookup("line2"), "Customer: Smith,J.=x, Amount: 12");
}

TEST_F(Captions, StandardFieldsWithoutCustomFields)
{
    // The date is a year and a day of the year: day 61 of 2024, after 31 days of January and 29 of
    // February, is March 1, expected below as 03/01/2024.
    const doc_t d = document("Smith, J.=x\r\nsecond line", "OPEN", 0, 2024061);
    const fol_t folder = folder_with("F-STD", d);
    const image_t page = add_page(d, 4, 'T', "x");
    std::string description = "page (a=b)";
    image_t described = page;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecTextAdd, {10051, &described, &description}), 0u);
    // Standard header records are expressions over names such as docid and pagedesc; the page
    // records supply the values. The cuts to 50 and 90 characters are part of the expressions, so
    // the values themselves are stored without them.
    const std::string expected_header[] = {
        "\"DocID: \" + docid + \" Page: \" + page + \" \" + trim( (len(pagedesc) = 0) ? \"\" : \"(\" + "
        "left(pagedesc,50) + \")\" ) + \" Date: \" + docdate + \" FolderID: \" + folid",
        "\"Description: \" + left(docdesc, 90)"};
    // No cabinet information file; one without a field map (261).
    for (const bool with_info : {false, true}) {
        SCOPED_TRACE(with_info);
        if (with_info)
            put_cabinet_file("CABINFO", "4.93\n[FieldTags]\nNAME=Customer\n");
        const CaptionRun result = run({page});
        EXPECT_EQ(result.header, std::vector<std::string>(std::begin(expected_header), std::end(expected_header)));
        ASSERT_EQ(result.values.size(), 1u);
        page_environment() = result.values[0];
        // The carriage return and the line feed each become a space, hence two spaces before
        // "second".
        EXPECT_EQ(env_value_lookup("docdesc"), "Smith, J.=x  second line");
        EXPECT_EQ(env_value_lookup("folid"), folder.fol_folid.str());
        EXPECT_EQ(env_value_lookup("docid"), d.doc_docid.str());
        EXPECT_EQ(env_value_lookup("docdate"), "03/01/2024");
        EXPECT_EQ(env_value_lookup("page"), "4");
        EXPECT_EQ(env_value_lookup("pagedesc"), "page (a=b)");
    }
    EXPECT_EQ(CaptionEscape("a=b,c"), "a==b,,c");
    // 510 is 255 equals signs written twice each: the cut falls between pairs, so no half of a
    // doubled separator is left at the end.
    EXPECT_EQ(CaptionEscape(std::string(600, '=')).size(), 510u);
}

// Fixture that runs the real quire_print as a child process on a sheaf built by job(), so the
// sheaf format is checked by the program that consumes it.
class SheafPrinting : public SheafTest {
protected:
    // quire_print with the arguments, in the folder, standard output to the file; its code.
    int quire(std::vector<std::string> arguments, const std::string& output, const std::string& folder)
    {
        write_file(dir.path() / "quire.ini", "[Environment]\nQUIRE_TEST=1\n");
        // The three variables last until this function returns, which covers both the spawn and
        // the wait.
        ScopedProcessEnv keltmp("KELTMP", dir.str("tmp").c_str());
        ScopedProcessEnv omra_variable("OMRA", omra.c_str());
        ScopedProcessEnv rozireru("ROZIRERU", client.c_str());
        arguments.insert(arguments.begin(), {QUIRE_PRINT_PATH, "-i", dir.str("quire.ini")});
        sys::SpawnPlan plan;
        plan.argv = arguments;
        plan.input = sys::StreamSource::null_device();
        // Output is appended, so each run needs a file of its own if its output is to be read
        // alone.
        plan.output = sys::StreamSource::append_to(output);
        plan.error = sys::StreamSource::append_to(dir.str("quire.err"));
        plan.directory = folder;
        auto started = sys::spawn(plan);
        // -1 stands for a program that could not be started; the tests expect 0 and print
        // quire.err otherwise.
        if (started.error != 0)
            return -1;
        return started.process.wait().code;
    }

    // A job of TIFF, COLD and two-sided pages with annotations and captions.
    std::string job(bool fax)
    {
        const doc_t d = document("Statement for March", "OPEN");
        permit("OPEN", 0x81);
        folder_with("F-PRINT", d);
        const image_t front = add_page(d, 1, 'T', kelsvr::testing::tiff_page(64, 64), 0x10);
        const image_t back = add_page(d, 2, 'T', kelsvr::testing::tiff_page(64, 64), 0x20);
        const image_t cold = add_page(d, 3, 'C', "line one\nline two\n", 0, 1);
        annotate(front, 'N', 100, 100, 0, 0, 1, "front note");
        annotate(cold, 'O', 1000, 1000, 500, 500, 1);
        Sheaf sheaf = open_sheaf();
        ::SheafHeader header = header_of(sheaf);
        header.format = fax ? "fine" : "pcl5";
        header.device = fax ? "Fax1" : "north!laser";
        header.two_sided = 2;
        header.caption = 1;
        EXPECT_EQ(WriteSheafHeader(header), 0u);
        CaptionFieldsOpen();
        // Both writers share one signature, so a single call below serves print and fax.
        auto writer = fax ? FaxList2Sheaf : PageList2Sheaf;
        std::int16_t list = page_list({front, back, cold});
        // The fax writer is given a file list: the pages are copied into a LIST_FILES list, and
        // the copied entries are then selected.
        if (fax) {
            std::int16_t files = -1;
            EXPECT_EQ(SpiListOpen(LIST_FILES, files, 1, -1, 0), 0u);
            EXPECT_EQ(SpiListCopy(list, files), 0u);
            EXPECT_EQ(SpiListSelectAll(files), 0u);
            list = files;
        }
        EXPECT_EQ(writer(list, 1, fax ? 0 : 1, 1, 2, 80, 0, 0, "", 0, 1, sheaf.stream), 0u) << KelErrMsg();
        CaptionFieldsClose();
        // Closed before the path is returned, because another process opens the file next.
        close_sheaf(sheaf);
        return sheaf.path;
    }
};

TEST_F(SheafPrinting, APrintSheafBecomesPcl5)
{
    const std::string sheaf = job(false);
    // Three pages are listed but four records are expected, and the fax test likewise ends with
    // four page files.
    EXPECT_EQ(records(sheaf, "page").size(), 4u);
    const std::string pcl = dir.str("job.pcl");
    ASSERT_EQ(quire({sheaf}, pcl, dir.str()), 0) << read_file(dir.path() / "quire.err");
    const std::string printed = read_file(pcl);
    EXPECT_THAT(printed, testing::StartsWith("\x1b"));
    EXPECT_THAT(printed, testing::HasSubstr("Sticky Note 1 for Doc ID"));
    EXPECT_THAT(printed, testing::HasSubstr("Statement for March"));
}

TEST_F(SheafPrinting, AFaxSheafBecomesGroupThreePages)
{
    const std::string sheaf = job(true);
    const std::string folder = dir.str("fax");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(quire({"-l", folder, sheaf}, dir.str("fax.out"), folder), 0) << read_file(dir.path() / "quire.err");
    int pages = 0;
    // Counts page.001, page.002 and so on up to the first missing number, so a gap lowers the
    // count checked at the end. The fixed "00" suits numbers of one digit.
    for (int n = 1; std::filesystem::exists(folder + "/page.00" + std::to_string(n)); ++n) {
        ++pages;
        TIFF* tiff = TIFFOpen((folder + "/page.00" + std::to_string(n)).c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // Starts at 0 so that a file without the compression tag fails the comparison.
        std::uint16_t compression = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
        TIFFClose(tiff);
    }
    EXPECT_EQ(pages, 4);
}

} // namespace
