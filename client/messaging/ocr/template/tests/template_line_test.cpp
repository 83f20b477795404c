/*
 * Pins down the limits that reading and splitting rules lines keep, and the form of template IDs
 * and list rows. The cases call the functions directly on strings and string streams, so they need
 * no server or files.
 */
#include "client/messaging/ocr/template/template_line.h"
#include "client/messaging/ocr/template/template_record.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string line;
    std::size_t fields;
    std::size_t width;
    bool collapse;
    Fields expected;
};

TEST(TemplateLineSplitter, CutsAtEveryColonWithinItsLimits)
{
    // Colons decide the number of fields: two at the end of a line give two empty fields, and an
    // empty line gives one. A line may still carry its line end here, since the splitter cuts at
    // CR or LF itself.
    const SplitCase cases[] = {
        {"empty field kept", "a::b", 10, 127, false, {"a", "", "b"}},
        {"empty field collapsed", "a::b", 10, 127, true, {"a", "b"}},
        {"eleventh field dropped", "1:2:3:4:5:6:7:8:9:10:11:12", 10, 127, false,
            {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"field cut to its width", "T1:" + std::string(130, 'w') + ":z", 10, 127, false,
            {"T1", std::string(127, 'w'), "z"}},
        {"CR ends the last field", "x:y\r\n", 10, 127, false, {"x", "y"}},
        {"LF ends the line", "x:y\nT1:DD", 10, 127, false, {"x", "y"}},
        {"trailing colon gives an empty field", "T1:DOC:INV:N::", 10, 127, false, {"T1", "DOC", "INV", "N", "", ""}},
        {"empty line", "", 10, 127, false, {""}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(split_template_line(c.line, c.fields, c.width, c.collapse), c.expected) << c.name;
}

TEST(TemplateLineSplitter, LinesEndAtLineFeedTheirRestDropped)
{
    // With a limit of 255, 45 of the 300 letters are dropped and the following call starts at
    // "next"; the last line counts although no line feed ends it.
    std::istringstream in("short\r\n" + std::string(300, 'a') + "\nnext\nlast");
    std::vector<std::string> lines;
    std::string line;
    while (next_template_line(in, line, 255))
        lines.push_back(line);
    EXPECT_EQ(lines, (Fields {"short", std::string(255, 'a'), "next", "last"}));
}

TEST(TemplateRecord, IdsAndListRows)
{
    // The valid ID ~WORKSTATI has exactly the 10 characters allowed, ELEVENCHARS one more.
    const std::pair<const char*, bool> ids[] = {{"INV", true}, {"~WORKSTATI", true}, {"A-b_9", true},
        {"", false}, {"ELEVENCHARS", false}, {"IN V", false}, {"IN:V", false}, {"../x", false}};
    for (const auto& [id, valid] : ids)
        EXPECT_EQ(valid_template_id(id), valid) << id;
    EXPECT_TRUE(is_temporary_template("~WORK"));
    EXPECT_FALSE(is_temporary_template("WORK~"));

    ITemplate row;
    row.ch1 = 'Y';
    row.text1 = "INV";
    row.short1 = 2;
    row.text2 = "Invoices";
    EXPECT_EQ(template_list_row(row), "INV        System   2 Invoices");
    row.ch1 = 'N';
    EXPECT_EQ(template_list_row(row), "INV        Cabinet  2 Invoices");
    // Texts that fill their fields without a terminator are cut at the field's size.
    row.ch1 = ' ';
    std::fill(row.text1.area().begin(), row.text1.area().end(), 'X');
    std::fill(row.text2.area().begin(), row.text2.area().end(), 'd');
    // The count's width of two is a minimum, so -12 takes three characters and pushes the
    // description along.
    row.short1 = -12;
    EXPECT_EQ(template_list_row(row), "XXXXXXXXXX Process -12 " + std::string(70, 'd'));
}

} // namespace
