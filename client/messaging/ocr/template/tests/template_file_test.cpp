/*
 * Checks that template tables survive writing and reading, that the writer turns down text that
 * would break the line format, and that the reader keeps to its widths and folder numbering.
 * Builder functions make sample tables through the value helpers and add_rule. The golden test
 * compares their text with fixture files, then compares the tables through same_table, which turns
 * a table into one tuple. The reader tests parse from string streams.
 */
#include "client/messaging/ocr/template/template_file.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using RuleRow = std::tuple<std::string, int, std::string>; // code, folder, value

std::vector<RuleRow> rule_rows(const OcrTemplateFile& file)
{
    std::vector<RuleRow> rows;
    for (const TemplateRule& rule : file.rules())
        rows.emplace_back(rule.code, rule.folder, rule.value);
    return rows;
}

// The header fields and the rules without their sequence numbers, which reading renumbers.
auto same_table(const OcrTemplateFile& file)
{
    // make_tuple copies the fields, so the result may outlive a temporary table, as in the CRLF
    // test where both tables are temporaries.
    return std::make_tuple(file.id, file.image_type, file.security_type, file.document_prefix,
        file.allow_duplicates, file.document_text, file.append_pages, file.index_page, rule_rows(file));
}

OcrTemplateFile header(std::string image_type, std::string security_type, std::string prefix)
{
    OcrTemplateFile file;
    file.id = "T1";
    file.image_type = std::move(image_type);
    file.security_type = std::move(security_type);
    file.document_prefix = std::move(prefix);
    return file;
}

OcrTemplateFile doc_no_append()
{
    return header("Laser", "D", "INV");
}

OcrTemplateFile index_page()
{
    OcrTemplateFile file = header("Laser", "CONF", "PO");
    file.allow_duplicates = true;
    file.document_text = "Purchase order";
    file.append_pages = true;
    file.index_page = true;
    // The value helpers return an optional that is empty for a refused piece, so the dereference
    // relies on these arguments holding no colon, line end or NUL.
    file.add_rule("DI", 0, *zone_value(1.25, 0.5, 2.0, 0.3, "NUM"));
    return file;
}

// Made out of order: the table sorts them by code.
OcrTemplateFile every_usage()
{
    // The scan area carries rotation 270 and page 3, and the CS and PD rules name pages too; the
    // page and rotation test below reads these values back.
    OcrTemplateFile file = header("Dot Matrix", "D", "INV");
    file.add_rule("SA", 0, *scan_area_value(0, 0, 8.5, 11, 270, 3));
    file.add_rule("PD", 0, *paged_literal_value("Page two", 2));
    file.add_rule("FOL", 1, *folder_value("CU", "CAB1", "100"));
    file.add_rule("DI", 0, *zone_value(1.0, 5.25, 1.5, 0.25, "NUM"));
    file.add_rule("CS", 0, *paged_literal_value("INVOICE", 1));
    file.add_rule("FI", 0, *zone_value(2.5, 0.5, 1.0, 0.25, "B"));
    file.add_rule("DD", 0, *literal_value("Invoice"));
    file.add_rule("PD", 0, *paged_zone_value(9.0, 0.5, 2.0, 0.5, "ANY", 2));
    file.add_rule("DS", 0, *literal_value("SEPARATOR"));
    file.add_rule("FDS", 0, "Customer");
    file.add_rule("CS", 0, *paged_zone_value(0.5, 0.5, 3.0, 0.4, "DIC", 2));
    file.add_rule("DA", 0, *zone_value(0, 0, 0, 0, "DAT"));
    file.add_rule("FD", 0, *zone_value(2.0, 0.5, 3.0, 0.25, "ALPHA"));
    return file;
}

// Folder 2 is added before folder 1 with rules of folder 0 mixed in, so a match with the golden
// file depends on the table's own ordering and not on the order of these calls.
OcrTemplateFile two_folders()
{
    OcrTemplateFile file = header("Laser", "D", "AC");
    file.add_rule("FI", 2, *zone_value(3.5, 1.0, 1.0, 0.25, "B"));
    file.add_rule("SA", 0, *scan_area_value(0, 0, 8.5, 11, 0, 1));
    file.add_rule("FOL", 2, *folder_value("SOUTH", "", "10"));
    file.add_rule("FD", 1, *zone_value(1.0, 1.0, 2.0, 0.25, "DIC"));
    file.add_rule("FOL", 1, *folder_value("NORTH", "CAB1", ""));
    file.add_rule("FI", 1, *zone_value(1.5, 1.0, 1.0, 0.25, "NUM"));
    file.add_rule("FDS", 1, "North");
    file.add_rule("FD", 2, *zone_value(3.0, 1.0, 2.0, 0.25, "DIC"));
    file.add_rule("FD", 0, *literal_value("Unfiled"));
    file.add_rule("DD", 0, *zone_value(0, 0, 0, 0, "DIC"));
    return file;
}

struct GoldenCase {
    const char* file;
    std::function<OcrTemplateFile()> make;
};

TEST(OcrTemplateFile, GoldenFilesAreWrittenAndReadBackByteForByte)
{
    const GoldenCase cases[] = {
        {"doc_no_append.txt", doc_no_append},
        {"index_page.txt", index_page},
        {"every_usage.txt", every_usage},
        {"two_folders.txt", two_folders},
    };
    TempDir dir;
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string golden = read_file(std::string(KELORA_FIXTURES) + "/" + c.file);
        const OcrTemplateFile made = c.make();
        EXPECT_EQ(template_file_text(made), golden);
        ASSERT_EQ(write_template_file(made, dir.str(c.file)), 0u);
        EXPECT_EQ(read_file(dir.path() / c.file), golden);

        const std::optional<OcrTemplateFile> read = read_template_file(dir.str(c.file), "T1");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(same_table(*read), same_table(made));
        // Writing the table that was read must give the golden text again, so a read followed by a
        // write changes nothing in the file.
        EXPECT_EQ(template_file_text(*read), golden);
    }
}

TEST(OcrTemplateFile, ScanAreaRotationAndPagesReadFromTheirFields)
{
    const OcrTemplateFile file = every_usage();
    std::vector<std::pair<std::string, int>> pages;
    for (const TemplateRule& rule : file.rules())
        if (rule_page(rule) != 0)
            pages.emplace_back(rule.code, rule_page(rule));
    // Rules with page 0 are left out above. The rest come in code order, CS, PD, SA, which is also
    // why back() below is the scan area.
    EXPECT_EQ(pages, (std::vector<std::pair<std::string, int>> {{"CS", 1}, {"CS", 2}, {"PD", 2}, {"PD", 2}, {"SA", 3}}));
    EXPECT_EQ(scan_area_rotation(file.rules().back()), 270);

    struct Count {
        std::string rules;
        int stored;
        int count;
    };
    // A positive stored count wins even over a higher page in the rules, so 2 stands although the
    // scan area names page 3. With 0 or -1 stored the highest page counts: pages 3 and 2 give 3,
    // and rules without a page give 1.
    const Count counts[] = {
        {"T1:SA:0:0:1:1:0:3\n", 2, 2},
        {"T1:SA:0:0:1:1:0:3\nT1:PD:\"x\":2\n", 0, 3},
        {"T1:DI:0:0:1:1:NUM\n", 0, 1},
        {"T1:PD:0:0:1:1:NUM:5\n", -1, 5},
    };
    for (const Count& c : counts) {
        std::istringstream in(c.rules);
        EXPECT_EQ(template_page_count(read_template_file(in, "T1"), c.stored), c.count) << c.rules;
    }
}

TEST(OcrTemplateFile, WriterRefusesPiecesThatWouldAddFieldsOrLines)
{
    EXPECT_EQ(literal_value("a:b"), std::nullopt);
    EXPECT_EQ(paged_literal_value("two\nlines", 1), std::nullopt);
    EXPECT_EQ(zone_value(0, 0, 1, 1, "AL:PHA"), std::nullopt);
    EXPECT_EQ(paged_zone_value(0, 0, 1, 1, "NUM\r", 1), std::nullopt);
    EXPECT_EQ(folder_value("F:", "CAB1", ""), std::nullopt);
    // The explicit length keeps the NUL inside the view; built from the bare literal it would end
    // at CA and hold nothing to refuse.
    EXPECT_EQ(folder_value("F", std::string_view("CA\0B", 4), ""), std::nullopt);
    // An overlong literal is cut and not refused: the 35 characters kept end with the space after
    // "thirty-five", and the quotes come on top.
    EXPECT_EQ(literal_value("a literal of more than thirty-five characters"),
        "\"a literal of more than thirty-five \"");

    struct Refusal {
        const char* name;
        std::function<void(OcrTemplateFile&)> spoil;
        const char* piece;
    };
    // Each spoiled piece would change how the file reads back: the image type, for one, carries a
    // line feed and then a complete DI rule. The last case has no forbidden character; it fails
    // because two_folders has FOL rules for folders 1 and 2 only.
    const Refusal refusals[] = {
        {"id", [](OcrTemplateFile& f) { f.id = "T1:X"; }, "template id"},
        {"image type", [](OcrTemplateFile& f) { f.image_type = "Laser\nT1:DI:0:0:0:0:NUM"; }, "image type"},
        {"security type", [](OcrTemplateFile& f) { f.security_type = std::string("D\0", 2); }, "security type"},
        {"document prefix", [](OcrTemplateFile& f) { f.document_prefix = "A:B"; }, "document prefix"},
        {"document text", [](OcrTemplateFile& f) { f.document_text = "x\r"; }, "document text"},
        {"rule value", [](OcrTemplateFile& f) { f.add_rule("DD", 0, "\"a\"\nT1:DD:\"b\""); }, "rule DD"},
        {"folder without FOL", [](OcrTemplateFile& f) { f.add_rule("FI", 3, "\"x\""); },
            "rule FI of a folder association without FOL"},
    };
    TempDir dir;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        OcrTemplateFile file = two_folders();
        r.spoil(file);
        std::string refused;
        EXPECT_EQ(template_file_text(file, &refused), std::nullopt);
        EXPECT_EQ(refused, r.piece);
        // The error code sits in the upper 16 bits of the result, and a refused table must leave
        // no file behind.
        EXPECT_EQ(write_template_file(file, dir.str("t.txt")) >> 16, ERR_MISSING_ARGUMENT);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.txt"));
    }
    EXPECT_EQ(write_template_file(two_folders(), dir.str("missing/t.txt")) >> 16, ERR_FILE_OPEN);
}

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<RuleRow> rules;
};

TEST(TemplateReader, TakesOnlyItsTemplateEachFieldWithinItsWidth)
{
    const std::string long_value(52, 'v');
    // Expected rows are in code order, not line order. In the 300-character case the first 255
    // characters end just before T1:DI, so a reader that returned the remainder of a cut line as a
    // new line would add a DI row; the value kept is the quote and 39 x, 40 characters in all. A
    // bare T1:DD still counts as a rule, with an empty value.
    const ReadCase cases[] = {
        {"other templates skipped, case ignored",
            "T2:DD:\"other\"\nt1:DD:\"lower\"\nT10:DI:\"x\"\nT1:DI:\"upper\"\n",
            {{"DD", 0, "\"lower\""}, {"DI", 0, "\"upper\""}}},
        {"a 300-character line is one rule, its rest dropped",
            "T1:DD:\"" + std::string(248, 'x') + "T1:DI:\"rest\"" + std::string(33, 'y') + "\nT1:DI:\"next\"\n",
            {{"DD", 0, "\"" + std::string(39, 'x')}, {"DI", 0, "\"next\""}}},
        {"value cut to 40", "T1:DS:" + long_value + "\n", {{"DS", 0, long_value.substr(0, 40)}}},
        {"code is the first three characters", "T1:FDSQ:North\n", {{"FDS", 0, "North"}}},
        {"FD before any FOL is folder 0; FD, FDS, FI after the n-th FOL folder n",
            "T1:FD:\"zero\"\nT1:FOL:A::\nT1:FI:\"one\"\nT1:DD:\"doc\"\nT1:FOL:B::\nT1:FDS:Two\n",
            {{"DD", 0, "\"doc\""}, {"FD", 0, "\"zero\""}, {"FDS", 2, "Two"}, {"FI", 1, "\"one\""},
                {"FOL", 1, "A::"}, {"FOL", 2, "B::"}}},
        {"lines without a second field skipped", "T1\nT1:\nT1DD\n\nT1:DD\n", {{"DD", 0, ""}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        EXPECT_EQ(rule_rows(read_template_file(in, "T1")), c.rules);
    }
}

TEST(TemplateReader, CrlfFilesReadAsLineFeedFiles)
{
    const std::string golden = read_file(std::string(KELORA_FIXTURES) + "/two_folders.txt");
    std::string crlf;
    for (char c : golden)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::istringstream lf_in(golden), crlf_in(crlf);
    EXPECT_EQ(same_table(read_template_file(crlf_in, "T1")), same_table(read_template_file(lf_in, "T1")));
}

TEST(TemplateReader, HeaderLinesAndRotations)
{
    // The prefix keeps 10 of its 13 characters and the text 40 of its 45. Rotations are brought
    // into a single turn: 450 less 360 is 90, -90 plus 360 is 270, and text that is no number
    // gives 0.
    std::istringstream in("T1:IT:Laser:extra\nT1:DT:SECRET\nT1:DOC:PFX4567890123:Y:" + std::string(45, 't')
        + ":A\nT1:IPT:\nT1:SA:0:0:1:1:450:1\nT1:SA:0:0:1:1:-90:2\nT1:SA:0:0:1:1:x:3\n");
    const OcrTemplateFile file = read_template_file(in, "T1");
    EXPECT_EQ(file.image_type, "Laser");
    EXPECT_EQ(file.security_type, "SECRET");
    EXPECT_EQ(file.document_prefix, "PFX4567890");
    EXPECT_TRUE(file.allow_duplicates);
    // Each DOC piece is cut to its own width: a whole 40-character text fits.
    EXPECT_EQ(file.document_text, std::string(40, 't'));
    EXPECT_TRUE(file.append_pages);
    EXPECT_TRUE(file.index_page);
    std::vector<int> rotations;
    for (const TemplateRule& rule : file.rules())
        rotations.push_back(scan_area_rotation(rule));
    // Exactly three rotations also shows that the IT, DT, DOC and IPT lines went to header fields
    // and added no rules.
    EXPECT_EQ(rotations, (std::vector<int> {90, 270, 0}));
}

} // namespace
