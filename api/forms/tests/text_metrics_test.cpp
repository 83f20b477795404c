/*
 * Checks how font settings become character widths and how those widths break text into lines.
 * Some tests hand settings straight to font_extents_for; others put them in a form's render state,
 * from which KelGetExtents and KelTextWrap fetch them through a registered form source. That
 * source and the last record outlive the call that set them, so the fixture resets the metrics
 * after each test, and a test can start with no form being evaluated.
 */
#include "api/forms/render/font_width_table.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/definition/parse_hooks.h"
#include "api/forms/render/roman8.h"
#include "api/forms/render/text_metrics.h"

#include <gtest/gtest.h>

namespace {

// Weight comes before style here but after it in the returned aggregate; both are char, so a
// mix-up would still compile.
TextSettings settings(std::string typeface, double cpi, double points, char weight = 'm',
    char style = 'r', std::string symbol_set = "Windows 3.1 Latin 1")
{
    return {cpi, points, style, weight, std::move(symbol_set), std::move(typeface)};
}

class TextMetrics : public ::testing::Test {
protected:
    void SetUp() override
    {
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        form.reset(opened);
    }

    void TearDown() override
    {
        // The source set by use() captures this fixture, so the reset belongs here, while form
        // still exists.
        text_metrics_reset();
        parse_hooks_reset();
    }

    // The settings KelGetExtents and KelTextWrap read: the render state of the form being
    // evaluated.
    void use(TextSettings current)
    {
        form->render.text = std::move(current);
        text_metrics_set_form_source([this] { return form.get(); });
    }

    KelFormPtr form;
};

// Matching is case-sensitive: "times" is proportional but "Times" fixed, and "Palatino"
// proportional but "palatino" fixed.
TEST_F(TextMetrics, SpacingByTypefaceName)
{
    const std::pair<const char*, char> cases[] = {
        {"line", 'f'},
        {"courier", 'f'},
        {"helvtica", 'f'},
        {"helvetica", 'p'},
        {"times", 'p'},
        {"univers", 'p'},
        {"Fixedsys", 'f'},
        {"Palatino", 'p'},
        {"arial", 'f'},
        {"Times", 'f'},
        {"palatino", 'f'},
        {"", 'f'},
    };
    for (const auto& [name, spacing] : cases)
        EXPECT_EQ(font_spacing(name), spacing) << name;
}

TEST_F(TextMetrics, FixedPitchFromCharactersPerInch)
{
    // Only the pitch sets the width: 300 dots / 10 characters = 30. The 99 points are ignored, as
    // the size of 50 is that of 12 points (300 * 12 / 72).
    const FontExtents& courier = font_extents_for(settings("courier", 10, 99), 300);
    EXPECT_EQ(courier.spacing, 'f');
    EXPECT_EQ(courier.size, 50);
    EXPECT_EQ(courier.metric1, 12);
    EXPECT_EQ(courier.metric2, 30);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(courier.widths[static_cast<std::size_t>(code)], 30) << code;
    EXPECT_EQ(KelTextWidth(courier, "Total \xff"), 7 * 30);
}

TEST_F(TextMetrics, ProportionalEntryChosenByScore)
{
    // Scaled widths are cut, not rounded: 77 * 50 / 227 = 16.96 gives 16.
    const double scale = (300.0 * 12 / 72) / 227;
    const auto width_in = [&](std::size_t entry, int code) {
        return static_cast<int>(
            font_width_table[entry].widths[static_cast<std::size_t>(code)] * scale);
    };

    // No entry has the Roman-8 set: times, bold, italic still wins, read through Roman-8.
    const FontExtents& roman8
        = font_extents_for(settings("times", 10, 12, 'b', 'i', "Roman-8"), 300);
    EXPECT_EQ(roman8.spacing, 'p');
    EXPECT_EQ(roman8.size, 50);
    EXPECT_EQ(roman8.metric1, static_cast<int>(77 * scale));
    EXPECT_EQ(roman8.metric2, static_cast<int>(231 * scale));
    EXPECT_EQ(roman8.widths['A'], width_in(11, 'A'));
    EXPECT_EQ(roman8.widths[0xEE], width_in(11, KelRoman8toISO8859_1(0xEE)));
    EXPECT_EQ(roman8.widths[0xC5], width_in(11, 0xE9));

    const FontExtents& latin1 = font_extents_for(settings("times", 10, 12, 'b', 'i'), 300);
    EXPECT_EQ(latin1.widths[0xEE], width_in(11, 0xEE));

    // An unknown proportional face: set, weight and style decide, the later of equals wins.
    const FontExtents& palatino = font_extents_for(settings("Palatino", 10, 12), 300);
    EXPECT_EQ(palatino.spacing, 'p');
    EXPECT_EQ(palatino.widths['W'], width_in(8, 'W'));

    // The table's own helvetica, and a character above 127 measured with its own width.
    const FontExtents& helvetica = font_extents_for(settings("helvetica", 10, 12), 300);
    EXPECT_EQ(helvetica.widths['a'], static_cast<int>(126 * scale));
    EXPECT_EQ(KelTextWidth(helvetica, "a\xe9"), helvetica.widths['a'] + helvetica.widths[0xE9]);
    EXPECT_GT(helvetica.widths[0xE9], 0);
    EXPECT_EQ(helvetica.widths[0x80], 0);
}

TEST_F(TextMetrics, RecordIsKeptWhileTheSettingsStay)
{
    EXPECT_EQ(KelGetExtents(300).size, 0); // no form being evaluated: the record as it was
    use(settings("helvetica", 10, 12));
    const FontExtents& first = KelGetExtents(300);
    EXPECT_EQ(first.size, 50);
    // Copied out, so the comparison below does not depend on what the reference shows after the
    // next call.
    const int a_width = first.widths['a'];
    use(settings("helvetica", 17, 24));
    EXPECT_EQ(KelGetExtents(300).size, 100);
    EXPECT_EQ(KelGetExtents(300).widths['a'], static_cast<int>(126 * (100.0 / 227)));
    EXPECT_NE(KelGetExtents(300).widths['a'], a_width);
    text_metrics_set_form_source([] { return nullptr; });
    // With no form the old record comes back and the resolution is ignored; 24 points at 600 would
    // give 200.
    EXPECT_EQ(KelGetExtents(600).size, 100);
}

TEST_F(TextMetrics, FontHookSeesTheSettingsFirst)
{
    use(settings("courier", 10, 12));
    ParseHooks hooks;
    // The hook edits the settings in place before the size is worked out: 300 * 24 / 72 = 100.
    hooks.font_metrics = [](TextSettings& text) {
        text.typeface = "helvetica";
        text.point_size = 24;
    };
    KelParseSetHooks(&hooks);
    const FontExtents& extents = KelGetExtents(300);
    EXPECT_EQ(extents.typeface, "helvetica");
    EXPECT_EQ(extents.spacing, 'p');
    EXPECT_EQ(extents.size, 100);
}

TEST_F(TextMetrics, FormDefaultsAreCourierTenPitch)
{
    text_metrics_set_form_source([this] { return form.get(); });
    const FontExtents& extents = KelGetExtents(300);
    EXPECT_EQ(extents.typeface, "courier");
    EXPECT_EQ(extents.symbol_set, "Roman-8");
    EXPECT_EQ(extents.widths['W'], 30);
}

TEST_F(TextMetrics, WrapBreaksAtTheLineWidth)
{
    use(settings("courier", 3, 12)); // 100 dots a character
    EXPECT_EQ(KelTextWrap(1.0, "", "aaa bbb ccc"), "aaa\nbbb\nccc");
    EXPECT_EQ(KelTextWrap(1.0, "", "  aaa\tbbb  "), "aaa\nbbb");
    EXPECT_EQ(KelTextWrap(0.2, "", "abcde"), "a\nb\nc\nd\ne"); // a character wider than the line
    use(settings("courier", 10, 12)); // 30 dots
    // 60 dots hold two characters, so the long word is cut into pairs, and the blank after "gh"
    // goes with the break.
    EXPECT_EQ(KelTextWrap(0.2, "", "abcdefgh ij"), "ab\ncd\nef\ngh\nij");
    EXPECT_EQ(KelTextWrap(2.0, "", "aa bb cc dd"), "aa bb cc dd");
}

TEST_F(TextMetrics, JustifySpreadsTheRestOverTheGaps)
{
    use(settings("courier", 10, 12)); // 30 dots; 1.38 inches leave 5 blanks beside "aa bb cc"
    // Of 414 dots the eight characters take 240, and the remaining 174 hold five whole blanks. The
    // two gaps get three and two more, the left one first, making four and three.
    EXPECT_EQ(KelTextWrap(1.38, "justify", "aa bb cc ddddd"), "aa    bb   cc\nddddd");
    EXPECT_EQ(KelTextWrap(1.38, "", "aa bb cc ddddd"), "aa bb cc\nddddd");
    EXPECT_EQ(KelTextWrap(1.38, "justify", "aa bb cc"), "aa bb cc"); // the last line stays
}

TEST_F(TextMetrics, SettingsWithoutAPitchStayFinite)
{
    // A pitch of zero must not reach a division. The width that results lets no two characters
    // share an inch, so each gets its own line and no gap is left to justify.
    use(settings("courier", 0, 12));
    const FontExtents& extents = KelGetExtents(300);
    EXPECT_GT(extents.widths['a'], 0);
    EXPECT_GT(KelTextWidth(extents, std::string(100, 'a')), 0);
    EXPECT_EQ(KelTextWrap(1.0, "justify", "ab cd"), "a\nb\nc\nd");
}

} // namespace
