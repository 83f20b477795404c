// Form pages rendered by the form engine into the PCL5 back end.
#include "spi/output/pcl/tests/pcl_job_fixture.h"

#include "api/core/services/pen_strokes.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "api/forms/render/text_metrics.h"
#include "base/micr_line.h"
#include "base/sheaf_reader.h"

#include <gmock/gmock.h>


namespace {

using testing::HasSubstr;

// Tests reach the back end in two ways. render() writes a form and its data to files and lets the
// form engine call cold_print_cb for each command; command() calls the callback itself with one
// command, on a form that stays open in form_ until the test ends. Each test calls start() before
// either of them.
class FormToPcl : public PclJob {
protected:
    // Renders form-language data (pages separated by form feeds) through an empty form into
    // the back end, as the page drawer does; the bytes the render wrote. Data that do not
    // begin with a move get an adjust command first, which makes them form-language data
    // whatever command follows.
    std::string render(const std::string& data, char page_type = 'F', char mode = 'P')
    {
        const std::string form_path = world_.dir().str("forms/page.frm");
        world_.file(form_path, "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n");
        const std::string data_path = world_.dir().str("forms/page.dat");
        world_.file(data_path, data.starts_with("move(") ? data : "adjust(0, 0)\n" + data);
        // Expression state and the transform outlive a render, so they are put back first;
        // otherwise an offset or scale from an earlier render in the same test would shift this
        // one.
        expression_reset();
        expression_services_reset();
        reset_form_transform();
        cold_print_cb(nullptr, nullptr);
        pcl_page_prologue();
        // The length is taken after the prologue, so the bytes returned hold only what the form's
        // own commands wrote.
        const std::size_t before = written().size();
        KelForm* form = nullptr;
        EXPECT_EQ(KelFormOpen(&form), 0u);
        EXPECT_EQ(KelFormRead(form, "", form_path), 0u);
        std::FILE* stream = std::fopen(data_path.c_str(), "rb");
        KelFormSeek(form, stream, 0);
        result_ = KelFormRender(form, page_type, mode, 0, "tester", &cold_print_cb);
        KelFormClose(form);
        std::fclose(stream);
        return written().substr(before);
    }
    // Runs one command through the dispatch as the render hands it over.
    int command(std::initializer_list<std::string_view> words, std::uint32_t flags = 0)
    {
        // The form is opened at the first command and kept, so that tests can change form_->render
        // between commands and formfeeds in separate calls act on one form.
        if (!form_) {
            KelForm* form = nullptr;
            EXPECT_EQ(KelFormOpen(&form), 0u);
            form_.reset(form);
        }
        CFD cfd;
        cfd.flags = flags;
        for (const std::string_view word : words)
            cfd.arguments[static_cast<std::size_t>(cfd.argument_count++)] = word;
        return cold_print_cb(form_.get(), &cfd);
    }
    ErrorWord result_ = 0;
    KelFormPtr form_;
};

// The cursor positions (ESC*p<v>Y ESC*p<h>X) in the bytes, each with the byte that follows,
// and the form feeds ("FF").
std::vector<std::string> positions(const std::string& bytes)
{
    // A vertical move counts only when a horizontal one follows at once: ESC*p300Y ESC*p225X and
    // then g gives "300,225g".
    std::vector<std::string> found;
    auto number = [&](std::size_t& at, char end) {
        std::string digits;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
            digits += bytes[at++];
        if (digits.empty() || at >= bytes.size() || bytes[at] != end)
            return std::string();
        ++at;
        return digits;
    };
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes[at] == '\f') {
            found.push_back("FF");
            ++at;
            continue;
        }
        if (bytes.compare(at, 3, "\033*p") != 0) {
            ++at;
            continue;
        }
        std::size_t next = at + 3;
        const std::string v = number(next, 'Y');
        if (v.empty() || bytes.compare(next, 3, "\033*p") != 0) {
            // Scanning resumes at the first byte not used, so in 300Y 350Y 225X the first vertical
            // move is passed over and the pair 350,225 is still found.
            at = next;
            continue;
        }
        next += 3;
        const std::string h = number(next, 'X');
        if (!h.empty() && next < bytes.size())
            found.push_back(v + "," + h + bytes[next]);
        at = next;
    }
    return found;
}

int occurrences(const std::string& bytes, std::string_view what)
{
    // Matches do not overlap, and the text searched for must not be empty, since the search would
    // then find the same place for ever.
    int n = 0;
    for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + what.size()))
        ++n;
    return n;
}

TEST_F(FormToPcl, PageFormatSettingsAreSentOnceAndOnlyWhenKnown)
{
    start();
    // The custom size of 11.00 by 8.50 goes out as paper 2, and the portrait request after it as
    // orientation 1, the code that landscape gets in PageOptionsOnADrawnSheetKeepTheFontChanges.
    EXPECT_BYTES(render("papersize(\"CUSTOM(11.00x8.50)\")\norientation(\"portrait\")\n"), "\033&l2A\033&l1O");
    EXPECT_EQ(pcl_state().orientation, 1);
    EXPECT_BYTES(bytes_of([] { set_duplex("yes"); }), "\033&l2S") << "short edge in landscape";
    EXPECT_BYTES(bytes_of([] { set_duplex("yes"); }), "");
    EXPECT_BYTES(render("paperbin(\"bin5\")\npaperbin(\"panel\")\npaperbin(\"both\")\npaperbin(\"bin5\")\n"),
        "\033&l5G");
    EXPECT_BYTES(render("papersource(\"tray3\")\npapersource(\"panel\")\npapersource(\"manual\")\n"),
        "\033&l3H\033&l2H");
}

TEST_F(FormToPcl, LockedPaperSizeRefitsTheCellAndStretchFillsIt)
{
    start();
    PageLayout& layout = page_layout();
    layout.lock_mask = page_lock_paper_size;
    layout.scale_mode = 2;
    EXPECT_BYTES(render("papersize(\"legal\")\n"), "");
    const FormTransform& t = form_transform();
    // The letter cell is 76800 × 57600 units; legal paper 100800 × 61200 keeps its shape.
    EXPECT_DOUBLE_EQ(t.fit_scale_v, 76800.0 / 100800);
    // Height is the tighter limit, 0.762 against 57600 / 61200 = 0.941. The width at that scale,
    // 46628.57 units, is cut to 46628 before the division, so the two scales differ slightly.
    EXPECT_DOUBLE_EQ(t.fit_scale_h, 46628.0 / 61200);

    // Mode 3 fits each axis by itself. Two rows and two columns halve the cell to 38400 by 28800
    // units, and letter paper of 79200 by 61200 gets scales of about 0.485 and 0.471.
    layout.scale_mode = 3;
    layout.rows = layout.columns = 2;
    compute_fit_scale("2", "0");
    EXPECT_DOUBLE_EQ(t.fit_scale_v, 38400.0 / 79200);
    EXPECT_DOUBLE_EQ(t.fit_scale_h, 28800.0 / 61200);

    // Two caption lines take a band of 1000 units per line and one more off each cell.
    layout.caption_line_count = 3;
    EXPECT_EQ(caption_band_height(), 1500);
    compute_fit_scale(std::nullopt, std::nullopt);
    EXPECT_DOUBLE_EQ(t.fit_scale_v, (38400.0 - 1500) / 79200);
    layout.caption_line_count = 0;

    render("print_zone(1, 0.5, 2, 3)\n");
    EXPECT_EQ(layout.zone_top, 7200);
    EXPECT_EQ(layout.zone_left, 3600);
    // The zone's corner is in 1/7200 inch but its size in dots of 1/300 inch: a height of 2 inches
    // is 600, while a top of 1 inch is 7200.
    EXPECT_EQ(layout.zone_height, 600);
    EXPECT_EQ(layout.zone_width, 900);
    EXPECT_EQ(layout.zone_flag, 1);

    const double v = t.fit_scale_v;
    compute_fit_scale("0", "0"); // a custom page of no size
    layout.rows = 0;
    compute_fit_scale("2", "0");
    EXPECT_EQ(t.fit_scale_v, v) << "nothing to fit: the fit scale stays";
    EXPECT_THAT(log(), HasSubstr("fit scale not changed"));
}

TEST_F(FormToPcl, FormfeedsFillTheCellsAcrossThenDownAndEjectAtTheLast)
{
    start();
    PageLayout& layout = page_layout();
    layout.rows = layout.columns = 2;
    layout.scale_mode = 2;
    layout.lock_mask = page_lock_nup_formfeed;
    form_transform().cell_v = layout.top_offset;
    form_transform().cell_h = layout.left_offset;
    const std::string bytes = render("move(1, 1)\ntext(\"A\")\n\fmove(1, 1)\ntext(\"B\")\n\fmove(1, 1)\ntext(\"C\")\n\f"
                                     "move(1, 1)\ntext(\"D\")\n\fmove(1, 1)\ntext(\"E\")\n");
    // A cell is 38400 by 28800 units, or 1600 by 1200 dots at 24 units a dot. The same move lands
    // at 300,300 in the first cell, 1200 dots further right for B and 1600 further down for C.
    // After D the sheet is full, so E starts in the first cell of a new page.
    EXPECT_THAT(positions(bytes),
        testing::ElementsAre("300,300A", "300,1500B", "1900,300C", "1900,1500D", "FF", "300,300E"));
    EXPECT_EQ(occurrences(bytes, "\f"), 1) << "the last formfeed waits for the caller";

    // Two formfeeds in a row advance one cell.
    layout.row_index = layout.column_index = 0;
    command({"formfeed"});
    command({"formfeed"});
    command({"move", "0", "0"});
    EXPECT_EQ(layout.column_index, 1);
    EXPECT_EQ(layout.row_index, 0);
}

TEST_F(FormToPcl, MacrosDefineAndCallWithThePlainPalette)
{
    start("color:1\n");
    const std::string defined = render("macro_start(7)\nbox(1, 1, 1, 1, \"whiteout\")\nmacro_end()\n");
    EXPECT_THAT(visible(defined), testing::StartsWith(visible("\033&f7Y\033&f0X\033&l0E\033(s3T")));
    EXPECT_THAT(visible(defined), testing::EndsWith(visible("\033*v1O\033*c1P\033*v0O\033&f1X\033&f10X")));

    set_color(255, 0, 0, false);
    // The index is noted before the macro call and must not be 0, which shows that red got a
    // palette entry of its own; after the call the current foreground must still have full red.
    const int red = pcl_state().foreground;
    EXPECT_GOLDEN(bytes_of([] { call_macro("7"); }), "macro_call_colour.pcl");
    EXPECT_EQ(pcl_state().palette[static_cast<std::size_t>(pcl_state().foreground)].red, 255);
    EXPECT_NE(red, 0);
}

TEST_F(FormToPcl, OutlineBoxesAreFourBarsAndWhiteoutsComeLast)
{
    start();
    EXPECT_GOLDEN(render("box(1, 1, 1, 2)\n"), "box_outline_1x2.pcl");

    std::string page = "text(\"T\")\n";
    // Ten whiteouts can wait for the end of the page; the eleventh box goes past that limit and is
    // logged instead of drawn.
    for (int i = 0; i < 11; ++i)
        page += "box(1, " + std::to_string(i) + ", 0.5, 0.5, \"whiteout\")\n";
    page += "box(3, 3, 1, 1, \"user2\")\n";
    const std::string bytes = render(page);
    EXPECT_EQ(occurrences(bytes, "\033*c1P"), 10) << "the eleventh whiteout is dropped";
    EXPECT_LT(bytes.find('T'), bytes.find("\033*c1P")) << "whiteouts are drawn after the rest";
    EXPECT_EQ(occurrences(bytes, "RR"), 0) << "a user fill draws nothing";
    EXPECT_THAT(log(), HasSubstr("whiteout not drawn"));
}

TEST_F(FormToPcl, LinesAndPolygons)
{
    start();
    pcl_page_prologue();
    hpgl_frame_setup();
    // Form points are vertical first and HP-GL/2 pairs horizontal first. The first point is
    // absolute and later ones are relative, so 0,1 after 1,1 becomes PD2,1. A line width of 0
    // becomes a pen of 0.250.
    EXPECT_BYTES(render("point(1, 1, 0, 1)\nline(300, 0)\n"), "\033%1BFT1PW0.250PU1,1PD2,1\033%1A");
    EXPECT_BYTES(render("point(0, 0)\npoint(0, 10)\npoint(10, 0)\npolygon(\"odd\", 300, \"s50\", , \"opaque\")\n"),
        "\033*c50G\033%1BPU0,0PM0PD10,0,10,10PM2FT10,50TR0FP0TR1\033%1A");
    EXPECT_BYTES(render("point(0, 0)\npoint(0, 10)\npolygon(\"sub\")\npoint(20, 20)\npoint(0, 10)\n"
                        "polygon(\"winding\", 300, \"c2\")\n"),
        "\033*c2G\033%1BPU0,0PM0PD10,0PM1PU20,20PD30,20PM2FT4,2FP1TR1\033%1A");

    render("point(0, 0)\nbezier(0, 3, 0, 3, 0, 3)\n");
    // The start point is followed by 31 points for t from 0/30 to 30/30, so index 16 is step 15.
    // The assertion stops the test before a short list is indexed.
    ASSERT_EQ(path_points().points.size(), 32u);
    EXPECT_DOUBLE_EQ(path_points().points.back().h, 9);
    EXPECT_DOUBLE_EQ(path_points().points[16].h, 9.0 * 15 / 30) << "a straight curve at t = 15/30";
    render("line(0, 0)\n");
    EXPECT_TRUE(path_points().points.empty()) << "a line of resolution 0 is not drawn but empties the points";
}

TEST_F(FormToPcl, PatternsAreDownloadedAsFortyBytes)
{
    start();
    std::string hex;
    for (int r = 0; r < 16; ++r)
        hex += r % 2 ? "0F0F" : "F0F0";
    // The 40 bytes are 8 of header and 16 rows of 2 bytes. The octal 20 in the header is 16, for
    // height and width. The length is given because the literal holds zero bytes.
    std::string expected = "\033*c3G\033*c40W" + std::string("\0\0\1\0\0\20\0\20", 8);
    for (int r = 0; r < 16; ++r)
        expected += r % 2 ? std::string("\x0f\x0f") : std::string("\xf0\xf0");
    EXPECT_BYTES(render("pattern(3, 16, \"" + hex + "\")\n"), expected);
    EXPECT_EQ(pcl_state().user_patterns[3][1], 0x0f0f);

    EXPECT_BYTES(render("pattern(3, 16, \"" + hex.substr(1) + "\")\npattern(16, 16, \"" + hex + "\")\n"), "");
    // One hex digit describes a row of four pixels and is repeated across the 16 bits: 8 gives
    // 0x8888. Row 4 starts over with row 0.
    render("pattern(4, 4, \"8421\")\n");
    const auto& small = pcl_state().user_patterns[4];
    EXPECT_EQ(small[0], 0x8888);
    EXPECT_EQ(small[3], 0x1111);
    EXPECT_EQ(small[4], 0x8888) << "a small pattern repeats down the cell";
}

TEST_F(FormToPcl, PenStrokesBecomeOnePolylineEach)
{
    start();
    const std::vector<PenStroke> strokes {{{10, 10, 0}, {20, 10, 0}, {20, 30, 0}}, {{50, 50, 0}, {40, 45, 0}}};
    std::filesystem::create_directories(world_.dir().path() / "forms");
    ASSERT_TRUE(write_pen_stroke_file(world_.dir().str("forms/sig.pen"), strokes, 300));
    const std::string bytes = render("penstroke(\"sig.pen\", 300)\n");
    EXPECT_EQ(occurrences(bytes, "PU"), 2);
    EXPECT_THAT(bytes, HasSubstr("PU10,10PD20,10,20,30"));
    EXPECT_THAT(bytes, HasSubstr("PU50,50PD40,45"));

    world_.file(world_.dir().str("forms/bad.pen"), std::string("\5\0\1\0", 4));
    EXPECT_EQ(occurrences(render("penstroke(\"bad.pen\", 300)\n"), "PU"), 0);
    EXPECT_THAT(log(), HasSubstr("KelStrokeHeader failed"));
}

TEST_F(FormToPcl, MicrLineEndsAtTheRightMarginAboveTheBottom)
{
    start("subst:micr:ABCD :TUAD \n");
    const std::string micr = "micr(0, 0, \"1500\", , \"123456780\", \"4455\", , , \"F\", \"\")\n";
    EXPECT_BYTES(render(micr, 'F', 'F'), "\033*p0Y\033*p0X") << "only the form engine's own move in fax printing";
    const std::string bytes = render(micr);
    MicrLine line;
    MICR_DecodeFormat_E13B(nullptr, &line);
    line.amount = "1500";
    line.transit = "123456780";
    line.on_us = "4455";
    const std::string text = *MICR_BuildLine_E13B(&line, "TUAD ");
    EXPECT_NE(text.find('T'), std::string::npos);
    // Baseline 0.25 inch above the bottom of 11 inches; the last character ends 0.237 inch
    // from the right edge at 8 characters per inch.
    const int v = (static_cast<int>(10.75 * 7200) - 1200) * 300 / 7200;
    // The left offset of 1800 units comes off after the inches are cut to whole units, then the
    // result is cut to dots. A line of 40 characters would start at 3.263 inches: 23493 - 1800 =
    // 21693 units, or column 903.
    const int h = (static_cast<int>((8.5 - 0.237 - text.size() * 0.125) * 7200) - 1800) * 300 / 7200;
    EXPECT_THAT(visible(bytes),
        HasSubstr(visible("\033*p" + std::to_string(v) + "Y\033*p" + std::to_string(h) + "X" + text)));
}

TEST_F(FormToPcl, MicrDebugGridNumbersPositionsFromTheRight)
{
    start();
    const std::string bytes = render("micr(0, 0, \"1\", , , , , , , \"debug\")\n");
    std::string labels;
    for (const std::string& p : positions(bytes)) {
        const char c = p.back();
        if (c >= '0' && c <= '9')
            labels += c;
    }
    std::string expected;
    // Numbers run from 64 down to 1, units digit first; multiples of ten get a second label with
    // the tens digit, so 60 gives 0 and then 6. The 64 positions have 65 edges, hence the 65
    // ticks.
    for (int n = 64; n >= 1; --n)
        expected += std::to_string(n % 10) + (n % 10 == 0 ? std::to_string(n / 10) : "");
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(occurrences(bytes, "RR"), 2 + 65) << "two rules and a tick at each end of every position";
}

TEST_F(FormToPcl, PageSelectionDrawsOnlyThatPageAndEndsWith230)
{
    start();
    // The render runs through pages 1 and 2 without their text and ends with 230 after page 3, so
    // here this number means finished, not failed.
    cold_print_context().page_selection = 3;
    const std::string bytes = render("move(0, 0)\ntext(\"one\")\n\fmove(0, 0)\ntext(\"two\")\n\f"
                                     "move(0, 0)\ntext(\"three\")\n\fmove(0, 0)\ntext(\"four\")\n",
        'M');
    EXPECT_EQ(KelErrNo(result_), 230);
    EXPECT_THAT(bytes, HasSubstr("three"));
    EXPECT_THAT(bytes, testing::Not(HasSubstr("two")));
    EXPECT_THAT(bytes, testing::Not(HasSubstr("four")));
}

TEST_F(FormToPcl, BackSidesOfAFormThatTurnsItsOwnSheetAreLeftOutOnOneSidedJobs)
{
    start();
    constexpr std::uint32_t drawing = 0x40000;
    command({"move", "1", "1"});
    form_->render.drawing.duplex = 1;
    form_->render.counters.side_counter = 1;
    struct Case {
        int two_sided_mode;
        bool drawn;
    };
    for (const Case c : {Case {1, false}, Case {0, false}, Case {2, true}}) {
        SCOPED_TRACE(c.two_sided_mode);
        page_layout().two_sided_mode = c.two_sided_mode;
        EXPECT_BYTES(bytes_of([&] { command({"text", "back"}, drawing); }), c.drawn ? "back" : "");
        // The pitch is sent again in each case, though 12 is already set. The spacing of 10.00 is
        // 120 / 12, in 1/120 inch.
        EXPECT_BYTES(bytes_of([&] { command({"cpi", "12"}); }), "\033(s12.00H\033&k10.00H") << "settings still apply";
    }
    page_layout().two_sided_mode = 1;
    cold_print_context().page_selection = 1;
    form_->render.counters.page_in_document = 1;
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(command({"text", "back"}, drawing))), 230);
}

TEST_F(FormToPcl, PageOptionsOnADrawnSheetKeepTheFontChanges)
{
    start();
    pcl_page_prologue();
    // The text marks the sheet as drawn on, which is why the options eject it with a form feed
    // before they change the paper.
    draw_text("x", "");
    // The low ten bits say which font attributes still have to be sent. Two are set by hand; if
    // the options cleared them, later text would print in the old font.
    pcl_state().change = (pcl_state().change & ~0x3ff) | pcl_change_typeface | pcl_change_pitch;
    EXPECT_BYTES(bytes_of([] { raster_page_options("landscape", "legal", "upper", "lower", "no"); }),
        "\f\033&l1O\033&l3A\033&l1H\033&l2G\033&l0S");
    EXPECT_EQ(pcl_state().change & 0x3ff, pcl_change_typeface | pcl_change_pitch);
    EXPECT_BYTES(bytes_of([] { raster_page_options("landscape", "legal", "upper", "lower", "no"); }), "")
        << "the printer has them all";
    pcl_text_page() = true;
    EXPECT_BYTES(bytes_of([] { set_orientation("portrait"); }), "\033&l0O\033&l0E");
    pcl_text_page() = false;
}

TEST_F(FormToPcl, ImageOnlyPagesAndIncludedFormsDropTheirCommands)
{
    start();
    page_layout().image_only = 1;
    const std::string bytes = render("text(\"dropped\")\nbox(1, 1, 1, 1)\nfield(\"count\", 0, \"\")\n"
                                     "point(0, 0, 1, 1)\nline(300, 0)\ncpi(12)\n");
    EXPECT_THAT(bytes, testing::Not(HasSubstr("dropped")));
    EXPECT_THAT(bytes, testing::Not(HasSubstr("RR")));
    EXPECT_THAT(bytes, HasSubstr("PW0.250"));
    EXPECT_THAT(bytes, HasSubstr("\033(s12.00H"));
    page_layout().image_only = 0;

    // Once an include offset is given, the form counts as included in another, and its orientation
    // and paper size no longer reach the printer.
    EXPECT_BYTES(render("includeoffset(1, 1)\norientation(\"landscape\")\npapersize(\"legal\")\n"), "");
    EXPECT_EQ(form_transform().include_v, 1.0);
}

TEST_F(FormToPcl, CoverFieldsCountPagesOrFaxFiles)
{
    start();
    const std::string sheaf_path = world_.dir().str("job.sheaf");
    world_.file(sheaf_path, "to:Ann Smith\npage:a\npage:b\n");
    std::FILE* sheaf = sheaf_open(sheaf_path.c_str());
    cold_print_context().sheaf = sheaf;
    cold_print_context().fax_pages_before_cover = 5;
    // Two page lines and the cover make 3. The 5 set above counts only when the sheaf has
    // wincover:1, as in the second half. A field the sheaf does not have writes nothing.
    EXPECT_BYTES(render("field(\"count\", 0, \"\")\nfield(\"to\", 0, \"\")\nfield(\"none\", 0, \"\")\n"), "3Ann Smith");
    sheaf_close(sheaf);
    world_.file(sheaf_path, "wincover:1\npage:a\n");
    sheaf = sheaf_open(sheaf_path.c_str());
    cold_print_context().sheaf = sheaf;
    EXPECT_BYTES(render("field(\"count\", 0, \"\")\n"), "5");
    sheaf_close(sheaf);
    cold_print_context().sheaf = nullptr;
}

TEST_F(FormToPcl, ReportLinesFromFirstToLastStopAtAFormFeed)
{
    start();
    form_move("1", "1");
    struct Case {
        int first, last;
        std::string bytes;
    };
    // A last line of 0 means no limit. The move to 1 inch stands at row 250 and column 225 after
    // the page offsets; each line adds 50 dots, giving 300 and 350. The carriage return is not
    // printed, and d after the form feed is not reached.
    const Case cases[] = {
        {2, 0, "b\033*p300Y\033*p225Xc\033*p350Y\033*p225X"},
        {1, 1, "a\033*p300Y\033*p225X"},
        {5, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        form_move("1", "1");
        std::FILE* text = std::tmpfile();
        std::fputs("a\r\nb\nc\fd\n", text);
        std::rewind(text);
        EXPECT_BYTES(bytes_of([&] { print_data_lines(text, c.first, c.last); }), c.bytes);
        std::fclose(text);
    }
    std::FILE* text = std::tmpfile();
    std::fputs((std::string(2000, 'x') + "\n").c_str(), text);
    std::rewind(text);
    std::string line;
    // The rest of the cut line is read too, up to its newline; otherwise it would come back as a
    // line of its own.
    EXPECT_EQ(read_text_line(text, line), '\n');
    EXPECT_EQ(line.size(), 1023u) << "a long line is cut";
    std::fclose(text);
}

TEST_F(FormToPcl, WrappedFieldsGoDownALineAtEachBreak)
{
    start();
    const std::string sheaf_path = world_.dir().str("job.sheaf");
    world_.file(sheaf_path, "to:alpha beta gamma delta\n");
    std::FILE* sheaf = sheaf_open(sheaf_path.c_str());
    cold_print_context().sheaf = sheaf;
    // Widths come from the text settings of the form being drawn: courier at 10 characters
    // per inch, 12 characters in 1.2 inches.
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    KelFormPtr form(opened);
    // The callback holds a reference to the local form, so it is removed again before the form
    // goes away.
    text_metrics_set_form_source([&] { return form.get(); });
    form_move("1", "1");
    const std::string bytes = bytes_of([] { print_field("to", 1.2, ""); });
    text_metrics_set_form_source(nullptr);
    sheaf_close(sheaf);
    cold_print_context().sheaf = nullptr;
    // alpha beta is 10 characters and gamma would make 16, past the 12 that fit; gamma delta is 11
    // and stays on the second line, so there is one break.
    EXPECT_THAT(positions(bytes), testing::ElementsAre("300,225g")) << visible(bytes);
    EXPECT_THAT(bytes, testing::StartsWith("alpha beta"));
}

TEST_F(FormToPcl, CopyrightCommentHoldsNoQuote)
{
    start();
    EXPECT_BYTES(render("copyright(\"(c) \" + \"2026 Kel\")\n"),
        std::string(hpgl_frame_letter) + "\033%1BCO\"(c) 2026 Kel\"\033%1A");
    EXPECT_BYTES(bytes_of([] { print_copyright("a\"PG;\"b"); }), "\033%1BCO\"aPG;b\"\033%1A")
        << "a quote would end the comment";
    output_mode().pcl5_output = false;
    EXPECT_BYTES(bytes_of([] { print_copyright("x"); }), "");
    output_mode().pcl5_output = true;
}

TEST_F(FormToPcl, AFormPageAsAGoldenFile)
{
    // Text, shaded box, line and centred text share one page here, so a setting that leaks from
    // one drawing into the next changes the bytes.
    start();
    EXPECT_GOLDEN(render("move(1, 1)\ntext(\"Invoice\")\nbox(2, 1, 1, 6.5, \"s20\")\npoint(4, 1, 0, 6.5)\n"
                         "line(1, 0.02)\nhorizontal(\"center\")\nmove(5, 4.25)\ntext(\"Total\")\n"),
        "form_page_text_box_line.pcl");
}

} // namespace
