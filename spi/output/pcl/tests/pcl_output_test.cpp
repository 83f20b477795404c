/*
 * Checks the PCL back end by the exact bytes it writes. A test starts a job from configuration
 * text, calls setters or drawing functions, and compares what they wrote, through bytes_of or
 * written(), with a literal or a golden file. Printer state such as font, colour, position and
 * page carries over from one step to the next inside a test, so moving a step changes the bytes
 * expected of those after it. Several tests also read the held state or the log, because a refused
 * setting shows itself there and not in the output.
 */
#include "spi/output/pcl/tests/pcl_job_fixture.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/tests/pcl_golden.h"
#include "spi/output/raster/page_layout.h"

#include "api/forms/stream/line0_record.h"
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using testing::HasSubstr;

class PclOutput : public PclJob { };


TEST_F(PclOutput, JobStartSendsResetJobLinesUnitAndPageDefaults)
{
    start("reset:\\033E\\033&l1S\njob:@PJL ENTER LANGUAGE=PCL\n");
    form_move("1", "1");
    const std::string all = written();
    EXPECT_GOLDEN(all.substr(0, all.size() - 14), "job_start_defaults.pcl");
    // Each of the two moves is 7 bytes, hence the 14 split off above. One inch is 300 dots, less
    // 50 dots down and 75 across for the logical page: 250 and 225.
    EXPECT_BYTES(all.substr(all.size() - 14), "\033*p250Y\033*p225X");
    EXPECT_EQ(pcl_state().units_per_inch, 300);
    // PCL holds a symbol set as number × 32 + letter - 64, so 8U is 8 × 32 + 21 = 277.
    EXPECT_EQ(pcl_state().symbol_set, 277);
}

TEST_F(PclOutput, Line0RecordSettingsFollowThePageDefaults)
{
    start();
    struct Case {
        std::string cpi, lpi;
        std::string bytes;
    };
    const Case cases[] = {
        {"12.00 ", "0     ", "\033(s12.00H\033&k10.00H"},
        {"0     ", "8     ", "\033&l6.00C"},
    };
    // The first prologue also writes the job start. Sending it before the loop leaves only page
    // defaults for the prologues measured below.
    pcl_page_prologue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpi + c.lpi);
        // The pitch field begins after 67 bytes and both fields are six characters wide, so the
        // padding in the cases matters. A field of 0 adds no command.
        std::string record = "\033%" + std::string(65, ' ') + c.cpi + c.lpi + "\n";
        std::FILE* file = std::tmpfile();
        std::fwrite(record.data(), 1, record.size(), file);
        std::rewind(file);
        ASSERT_EQ(line0_init(file), 1);
        std::fclose(file);
        reset_form_transform();
        const std::string all = golden("job_start_defaults.pcl");
        // The golden file opens with the job start, which is written once. A later page repeats
        // only the part from the first cursor move.
        const std::string defaults = all.substr(all.find("\033*p0Y"));
        const std::size_t before = written().size();
        pcl_page_prologue();
        EXPECT_BYTES(written().substr(before), defaults + c.bytes);
    }
    line0_reset();
}

TEST_F(PclOutput, MovesRelativeAbsoluteAndClampedToTheLogicalPage)
{
    start();
    struct Case {
        std::string v, h;
        std::string bytes;
        int current_v;
    };
    // Absolute moves lose 50 dots down and 75 across and stop at 0, so 0.1 inch gives 30 - 75,
    // sent as 0. Relative moves are sent whole and leave current_v alone. Huge values saturate
    // first: 2147483647 / 24 is 89478485 dots, less 75 is 89478410.
    const Case cases[] = {
        {"1.5", "0", "\033*p400Y\033*p0X", 10800},
        {"1.5R", "0", "\033*p+450Y\033*p0X", 10800},
        {"-0.5R", "2R", "\033*p-150Y\033*p+600X", 10800},
        {"0", "0.1", "\033*p0Y\033*p0X", 0},
        {"nan", "1e300", "\033*p0Y\033*p89478410X", 0},
        {"-1e300", "1e300R", "\033*p0Y\033*p+89478485X", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v + " " + c.h);
        EXPECT_BYTES(bytes_of([&] { form_move(c.v, c.h); }), c.bytes);
        EXPECT_EQ(form_transform().current_v, c.current_v);
    }
    form_move("2", "1");
    // Two inches is 600 - 50 = 550 dots, and one line at six to the inch adds 50.
    EXPECT_BYTES(bytes_of([] { form_down(1); }), "\033*p600Y\033*p225X");
    EXPECT_BYTES(bytes_of([] { form_down(0); }), "\033*p600Y\033*p225X") << "back to the start of the line";
}

TEST_F(PclOutput, FontSettersAndTheirSubstitutions)
{
    start("subst:cpi-courier:12.00:12.50\n");
    form_transform().fit_scale_h = 0.5;
    // The pitch command carries 12 / 0.5 = 24, while the character advance uses the substituted
    // 12.50: 12.5 / 0.5 = 25 and 120 / 25 = 4.80.
    EXPECT_BYTES(bytes_of([] { set_pitch(12); }), "\033(s24.00H\033&k4.80H");
    form_transform().fit_scale_h = 1.0;
    EXPECT_BYTES(bytes_of([] { set_point_size(12); }), "\033(s12.000000V\033(s10.00H\033&k12.00H")
        << "fixed spacing also sets the pitch";
    EXPECT_EQ(pcl_state().height, 1200);
    EXPECT_BYTES(bytes_of([] { set_line_spacing(8); }), "\033&l6.00C");
    // Underline adds no bytes here; only bold and italic do.
    EXPECT_BYTES(bytes_of([] { set_weight("bold"); set_weight("underline"); set_style("italic"); }),
        "\033(s3B\033(s1S");

    struct Symbol {
        std::string name, id;
    };
    // A code such as 10U passes through as it is, and an unknown name falls back to 8U.
    for (const Symbol& s : {Symbol {"ISO 8859/1 Latin 1", "0N"}, Symbol {"Windows 3.1 Latin 1", "19U"},
             Symbol {"10U", "10U"}, Symbol {"nonsense", "8U"}, Symbol {"Roman-8", "8U"}})
        EXPECT_BYTES(bytes_of([&] { set_symbol_set(s.name); }), "\033(" + s.id) << s.name;

    struct Face {
        std::string name, spacing, file;
        std::string bytes;
    };
    const Face faces[] = {
        {"line", "", "", "\033(s0T\033(s0P"},
        {"courier", "", "", "\033(s3T\033(s0P"},
        {"helvetica", "", "", "\033(s4T\033(s1P"},
        {"times", "fixed", "", "\033(s4101T\033(s0P"},
        {"univers", "", "", "\033(s4148T\033(s1P"},
        {"F123", "", "", "\033(s123T\033(s0P"},
        {"P5", "", "", "\033(s5T\033(s1P"},
        {"gothic", "proportional", "", "\033(s3T\033(s1P"},
        {"times", "", "fonts/t.ttf", "\033(s0T\033(s1P"},
    };
    // An explicit spacing wins over the one that goes with the face, F and P names carry their own
    // number and spacing, and a font file is sent as typeface 0. Each change also sends the symbol
    // set again, 8U from the loop above.
    for (const Face& f : faces) {
        SCOPED_TRACE(f.name + " " + f.file);
        EXPECT_BYTES(bytes_of([&] { set_typeface(f.name, f.spacing, f.file, "/forms"); }), f.bytes + "\033(8U");
        EXPECT_EQ(pcl_state().font_name, f.name);
        EXPECT_EQ(pcl_state().font_file, f.file.empty() ? "" : "/forms/" + f.file);
    }
}

TEST_F(PclOutput, SettingsThatWouldDivideByZeroAreLeftUnchanged)
{
    start();
    EXPECT_BYTES(bytes_of([] {
        set_pitch(0);
        set_line_spacing(0);
        set_point_size(0);
        form_transform().fit_scale_h = 0;
        set_pitch(12);
        form_transform().fit_scale_h = 1;
        // Both factors are finite, but their product overflows to infinity, which has to be
        // refused just like a zero.
        form_transform().form_scale_v = 1e300;
        form_transform().fit_scale_v = 1e300;
        set_line_spacing(6);
    }),
        "");
    EXPECT_EQ(pcl_state().pitch, 720);
    EXPECT_THAT(log(), HasSubstr("pitch not changed"));
    EXPECT_THAT(log(), HasSubstr("line spacing not changed"));
    EXPECT_THAT(log(), HasSubstr("point size not changed"));
}

TEST_F(PclOutput, PlainTextAndLabels)
{
    start();
    EXPECT_BYTES(bytes_of([] { draw_text("A b\\nC", ""); }), "A b\r\nC");

    set_text_halign("center");
    EXPECT_GOLDEN(bytes_of([] { draw_text("Mid", ""); }), "label_centred_first.pcl");
    // The label before this one already sent the alignment and font, so only LB and its text are
    // left to send.
    EXPECT_BYTES(bytes_of([] { draw_text("x\003y", ""); }), "\033%1BLBxy\003\033%1A")
        << "no ETX inside a label";

    set_text_halign("left");
    set_text_angle(30);
    set_shade("50%");
    EXPECT_GOLDEN(bytes_of([] { draw_text("A", ""); }), "label_rotated_shaded.pcl");

    set_text_angle(0);
    set_shade("100%");
    set_text_valign("bottom");
    EXPECT_BYTES(bytes_of([] { draw_text("B", ""); }),
        "\033*p-12Y\033%1BFT10,100CF2,0LO1DR1024,0LBB\003\033%1A");

    set_typeface("times", "", "fonts/t.ttf");
    EXPECT_BYTES(bytes_of([] { draw_text("C", ""); }), "")
        << "a soft font never makes a label; its characters are drawn by the model";
}

TEST_F(PclOutput, HugeFontValuesInALabelDoNotOverflow)
{
    start();
    pcl_page_prologue();
    PclSlot height = nullptr;
    send_pcl_command(height, pcl_cmd_height, "1e300");
    pcl_state().spacing = 1;
    // Raising just these two flags limits the label's setup to the height (SD) and the alignment
    // (LO).
    pcl_state().change = pcl_change_height | pcl_change_alignment;
    set_text_valign("bottom");
    // The height saturates at 2147483647 hundredths of a point, or 21474836.47 points. That is
    // 89478485 dots at 300 per inch, and bottom alignment moves up a quarter of it, 22369621.
    EXPECT_BYTES(bytes_of([] { draw_text("H", ""); }),
        "\033*p-22369621Y\033%1BSD4,21474836.47LO1LBH\003\033%1A");
}

TEST_F(PclOutput, ColourPrinterPaletteIndicesWrap)
{
    start("color:1\n");
    pcl_page_prologue(); // the page defaults set up the palette and black as index 2
    EXPECT_EQ(pcl_state().foreground, 2);
    EXPECT_BYTES(bytes_of([] { set_color(0, 0, 0, false); }), "") << "a repeated colour sends nothing";
    EXPECT_BYTES(bytes_of([] { set_color(255, 0, 0, false); }), "\033*v255A\033*v0B\033*v0C\033*v3I\033*v3S");
    // These 252 colours take indices 4 to 255. The last is the red already held at index 3, yet it
    // gets a new entry, because only a repeat of the current colour is skipped.
    for (int i = 4; i <= 255; ++i)
        set_color(i, 0, 0, false);
    EXPECT_EQ(pcl_state().foreground, 255);
    // After 255 the index goes back to 2, not 0, and replaces the black set up by the page
    // defaults.
    EXPECT_BYTES(bytes_of([] { set_color(1, 2, 3, false); }), "\033*v1A\033*v2B\033*v3C\033*v2I\033*v2S");
    pcl_state().rop = 204;
    EXPECT_GOLDEN(bytes_of([] { set_color(9, 9, 9, true); }), "colour_palette_forced.pcl");
    EXPECT_EQ(last_requested_color().red, 9);
}

TEST_F(PclOutput, MonochromeColoursBecomeShades)
{
    start();
    EXPECT_BYTES(bytes_of([] { set_color(255, 255, 255, false); }), "\033*v1O\033*v1T");
    EXPECT_EQ(pcl_state().shade, 0);
    EXPECT_BYTES(bytes_of([] { set_color(0, 0, 0, false); }), "\033*v0O\033*v0T");
    EXPECT_EQ(pcl_state().shade, 100);
    set_color(128, 128, 128, false);
    // A value of 128 leaves 127 / 255 = 49.8 percent black, held as 50.
    EXPECT_EQ(pcl_state().shade, 50);
    EXPECT_EQ(pcl_state().drawing_value, 128);
}

TEST_F(PclOutput, PageChangesEndAPageHoldingDrawing)
{
    start();
    PclSlot orientation {}, size {}, raster_end {}, unknown {};
    draw_text("x", "");
    // The form feed has to come before the command, so that the finished page is printed with its
    // old orientation.
    EXPECT_BYTES(bytes_of([&] { send_pcl_command(orientation, pcl_cmd_orientation, "1"); }), "\f\033&l1O");
    EXPECT_EQ(pcl_geometry().logical_left, 1440);
    EXPECT_EQ(pcl_cursor().x, 1440);
    EXPECT_EQ(pcl_side_counter(), 2);
    EXPECT_TRUE(pcl_font_realize_pending());
    draw_text("y", "");
    EXPECT_BYTES(bytes_of([&] { send_pcl_command(size, pcl_cmd_page_size, "3"); }), "\f\033&l3A");
    // Still landscape from the step above, so the 14 inch side of this size is the width: 14 × 300
    // = 4200 dots.
    EXPECT_EQ(pcl_geometry().width, 4200);
    EXPECT_EQ(pcl_side_counter(), 4);

    draw_text("   ", "");
    EXPECT_BYTES(bytes_of([&] { pcl_page_end(); }), "") << "a page of spaces puts out nothing";
    EXPECT_EQ(pcl_side_counter(), 4);

    EXPECT_BYTES(bytes_of([&] { send_pcl_command(raster_end, pcl_cmd_raster_end, ""); }), "\033*rB");
    EXPECT_EQ(send_pcl_command(unknown, pcl_cmd_reset, ""), 0);
    EXPECT_EQ(send_pcl_command(unknown, [](std::string_view) { return 0; }, "1"), 0);
    EXPECT_THAT(log(), HasSubstr("could not find function"));
}

} // namespace
