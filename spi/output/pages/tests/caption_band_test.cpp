// The caption band: its height, font, rule and lines, and the page environment its
// expressions read.
#include "spi/output/pages/tests/page_job_fixture.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;

class CaptionBand : public PageJob { };

TEST_F(CaptionBand, PageEnvironmentValuesUndoubleCommasAndEqualsSigns)
{
    struct Case {
        std::string environment, name;
        std::optional<std::string> value;
    };
    // A doubled comma or equals sign stands for one literal character, while a single one
    // separates. In "note=a,,acct=9,acct=3" the value of note is therefore "a,acct=9", and acct is
    // 3. An empty value is found as "", unlike an absent key, and a long value is cut to 1023
    // characters.
    const Case cases[] = {
        {"acct=12,,5,name=A==B", "acct", "12,5"},
        {"acct=12,,5,name=A==B", "name", "A=B"},
        {"acct=12,,5,name=A==B", "cct", std::nullopt}, // a key inside a name is no key
        {"acct=12,,5,name=A==B", "5", std::nullopt},
        {"x==y=1,x=2", "x", "2"}, // "x==y" is a name holding an equals sign
        {"note=a,,acct=9,acct=3", "acct", "3"}, // ",,acct=" lies inside a value
        {"acct=", "acct", ""},
        {"", "acct", std::nullopt},
        {"long=" + std::string(2000, 'v'), "long", std::string(1023, 'v')},
    };
    for (const Case& c : cases) {
        page_environment() = c.environment;
        EXPECT_EQ(env_value_lookup(c.name), c.value) << c.environment << " " << c.name;
    }
    char type = 0;
    page_environment() = "acct=1";
    // The hook turns an absent key into empty text of type C, where env_value_lookup reports no
    // value. An expression naming an unknown key can thus still be evaluated.
    EXPECT_EQ(caption_var_hook("missing", type), std::optional<std::string>(""));
    EXPECT_EQ(type, 'C');
    caption_band_reset();
}


TEST_F(CaptionBand, TwoLinesOnAWholePageAsAGoldenFile)
{
    begin();
    set_caption_lines({"\"Account \" + acct", "\"Name \" + name + \" (\" + missing + \")\""});
    // The count is one more than the number of lines set, and the band's height follows from it: 3
    // × 1000 units.
    EXPECT_EQ(page_layout().caption_line_count, 3);
    const std::string file = data("page.dat", "adjust(0, 0)\nmove(1, 1)\ntext(\"Body\")\n");
    SheafRecord record = form_page(file);
    // Field 8 carries the page's caption values, the environment from which acct and name are
    // read.
    record.field[8] = "acct=12,,5,name=A==B";
    const std::string bytes = print(record);
    EXPECT_EQ(caption_band_height(), 3000);
    EXPECT_THAT(bytes, HasSubstr("Account 12,5"));
    EXPECT_THAT(bytes, HasSubstr("Name A=B ()"));
    EXPECT_THAT(bytes, HasSubstr("\033(s10.000000V")) << "10-point text";
    EXPECT_THAT(bytes, HasSubstr("4,10.00,5,0,6,0,7,4148")) << "10-point univers in the label font";
    // The rule and the first line stand 3000 units (125 dots) above the cell's bottom.
    EXPECT_EQ(cell_height(), 76800);
    // At 7200 units and 300 dots per inch the cell is 3200 dots high and the band 125, so the band
    // starts at 3200 - 125 = 3075.
    EXPECT_THAT(bytes, HasSubstr("\033*p3075Y\033*p0X\033%1BFT10,50RR2400,1TR1"));
    EXPECT_GOLDEN(bytes, "caption_band_1x1.pcl");
    EXPECT_EQ(parse_hooks().text_variable, nullptr) << "the hooks are removed after the band";
}

TEST_F(CaptionBand, QuarterCellsHalveTheBandAndTheText)
{
    begin();
    // The middle line is an unfinished expression. It prints nothing but still counts towards the
    // height: 3 lines and 1 more make 4 × 1000 units, halved by the two rows to 2000.
    set_caption_lines({"\"Account \" + acct", "\"a\" +", "\"Last\""});
    const std::string file = data("page.dat", "adjust(0, 0)\nmove(1, 1)\ntext(\"Body\")\n");
    PageSettings tiled;
    tiled.scale = "2x2";
    SheafRecord record = form_page(file);
    record.field[8] = "acct=7";
    const std::string bytes = print(record, tiled);
    EXPECT_EQ(caption_band_height(), 2000) << "4 lines over 2 rows";
    EXPECT_THAT(bytes, HasSubstr("\033(s5.000000V"));
    EXPECT_THAT(bytes, HasSubstr("LBAccount 7"));
    EXPECT_THAT(bytes, HasSubstr("LBLast"));
    EXPECT_EQ(count_of(bytes, "LB"), 2) << "the line that fails to evaluate prints nothing";

    set_caption_lines({"\"Account \" + acct", "\"Last\""});
    // Moving on to the next cell first keeps the second page off the one just drawn. With two
    // lines left the height is 3 × 1000 / 2 = 1500.
    after_page();
    const std::string second = print(record, tiled);
    EXPECT_EQ(caption_band_height(), 1500);
    EXPECT_THAT(second, HasSubstr("LBAccount 7"));
}

TEST_F(CaptionBand, StatementsAndPagesWithoutValuesHaveNoBand)
{
    begin();
    set_caption_lines({"\"Account \" + acct"});
    const std::string file = data("page.dat", "adjust(0, 0)\nmove(1, 1)\ntext(\"Body\")\n");
    SheafRecord statement = form_page(file, "S");
    statement.field[8] = "acct=7";
    PageSettings settings;
    settings.orientation = "panel";
    // The values are present here, so it is the S flag alone that suppresses the band.
    EXPECT_THAT(print(statement, settings), testing::Not(HasSubstr("Account")));
    after_page();
    EXPECT_THAT(print(form_page(file)), testing::Not(HasSubstr("Account")));
    // Skipping the band on these pages does not lose the setting: one line plus one is still
    // counted for later pages.
    EXPECT_EQ(page_layout().caption_line_count, 2);
}

} // namespace
