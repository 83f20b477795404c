// The index-page form: its text, and what the form engine makes of it over CSV records.
#include "spi/output/stripe/stripe_print.h"

#include "spi/output/pcl/tests/pcl_job_fixture.h"
#include "spi/output/stripe/tests/stripe_fixture.h"

#include "api/core/services/setup_env.h"
#include "base/env_overlay.h"

#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/parse_hooks.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

std::string barcode_form_text()
{
    std::FILE* out = std::tmpfile();
    write_barcode_form(out);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    const std::size_t read = std::fread(text.data(), 1, text.size(), out);
    std::fclose(out);
    text.resize(read);
    return text;
}

// One form page as the render gave it: each drawing command with its words.
struct RenderedPage {
    std::vector<std::string> commands;
};

struct Recording {
    std::vector<RenderedPage> pages;
};

int record_page_start(KelForm* form)
{
    static_cast<Recording*>(KelFormGetUserData(form))->pages.emplace_back();
    return 0;
}

int record_command(KelForm* form, const CFD* command)
{
    auto* recording = static_cast<Recording*>(KelFormGetUserData(form));
    if (recording->pages.empty())
        recording->pages.emplace_back();
    std::string line(command->arguments[0]);
    line += "(";
    for (int i = 1; i < command->argument_count; ++i) {
        if (i > 1)
            line += ", ";
        line += command->arguments[static_cast<std::size_t>(i)];
    }
    line += ")";
    recording->pages.back().commands.push_back(line);
    return 0;
}

// The index form rendered by the form engine over the CSV text, page by page.
Recording render_index_form(const std::string& csv)
{
    expression_reset();
    expression_services_reset();
    parse_hooks_reset();
    TempDir dir;
    const std::string form_path = dir.str("barcode.frm");
    const std::string data = dir.str("records.csv");
    write_file(form_path, barcode_form_text());
    write_file(data, csv);
    Recording recording;
    KelForm* form = nullptr;
    EXPECT_EQ(KelFormOpen(&form), 0u);
    const KelFormPtr owned(form);
    std::FILE* stream = std::fopen(data.c_str(), "rb");
    EXPECT_EQ(KelFormSetUserData(form, &recording), 0u);
    EXPECT_EQ(KelFormPreFormCallback(form, &record_page_start), 0u);
    EXPECT_EQ(KelFormRead(form, "", form_path), 0u);
    EXPECT_EQ(KelFormSeek(form, stream, 0), 0u);
    const ErrorWord error = KelFormRender(form, 'M', 'P', 0, "", &record_command);
    EXPECT_TRUE(error == 0 || KelErrNo(error) == ERR_END) << KelErrNo(error);
    std::fclose(stream);
    parse_hooks_reset();
    return recording;
}

// The commands of a page that start with the prefix.
std::vector<std::string> commands_of(const RenderedPage& page, std::string_view prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : page.commands)
        if (line.starts_with(prefix))
            found.push_back(line);
    return found;
}

// The numbers of a command's words, from the first one on.
std::vector<double> numbers_of(const std::string& line)
{
    std::vector<double> numbers;
    std::size_t at = line.find('(') + 1;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(',', at), line.size() - 1);
        const std::string word = line.substr(at, end - at);
        numbers.push_back(std::strtod(word.c_str(), nullptr)); // 0 for a word that is no number
        at = end + 1;
    }
    return numbers;
}

// Where the bars of a page's barcodes end: one bottom edge, in thousandths of an inch, for
// each barcode drawn.
std::vector<long> bar_bottoms(const RenderedPage& page)
{
    std::vector<long> bottoms;
    for (const std::string& box : commands_of(page, "box(")) {
        const std::vector<double> n = numbers_of(box);
        const long bottom = std::lround((n[0] + n[2]) * 1000);
        if (bottoms.empty() || bottoms.back() != bottom)
            bottoms.push_back(bottom);
    }
    return bottoms;
}

const char* const three_records = "alpha,beta,gamma\n one , two ,,four,MiXed Case \nx\n";

TEST(StripePrint, BarcodeFormMatchesItsGoldenFile)
{
    const std::string text = barcode_form_text();
    EXPECT_GOLDEN(text, "barcode_form.frm");
    // The first and the eleventh field's places.
    EXPECT_THAT(text, HasSubstr("if(trim(DATAFIELD1)<>\"\")\n  color(0, 0, 0)\n  move(1.000, 0.719)\n"
                                "  barcode(\"Code 128\", trim(upper(DATAFIELD1)), \"0.010 0.000 0.25 0.25\")\n"
                                "  move(1.200, 0.781)\n  text(trim(upper(DATAFIELD1)))\nendif()\n"));
    EXPECT_THAT(text, HasSubstr("move(8.500, 0.719)\n  barcode(\"Code 128\", trim(upper(DATAFIELD11))"));
    EXPECT_THAT(text, HasSubstr("move(8.700, 0.781)\n  text(trim(upper(DATAFIELD11)))\nendif()\n"));
    EXPECT_THAT(text, HasSubstr("datafield(\"DATAFIELD11\", \"Line\", \"10\", \"Column\", \"0\", \"Lines\", \"1\", "
                                "\"Columns\", \"80\", \"C\", \"\")\n"));
}

TEST(StripePrint, FormGivesOnePagePerRecordWithItsFieldsInTheirPlaces)
{
    const Recording recording = render_index_form(three_records);
    ASSERT_EQ(recording.pages.size(), 3u);
    const RenderedPage& first = recording.pages[0];
    const RenderedPage& second = recording.pages[1];
    EXPECT_THAT(commands_of(first, "text("), ElementsAre("text(ALPHA)", "text(BETA)", "text(GAMMA)"));
    // Field 3 is empty: neither its barcode nor its text is drawn, and its place stays blank.
    EXPECT_THAT(
        commands_of(second, "text("), ElementsAre("text(ONE)", "text(TWO)", "text(FOUR)", "text(MIXED CASE)"));
    EXPECT_THAT(commands_of(second, "move("),
        ElementsAre("move(1.200, 0.781)", "move(1.950, 0.781)", "move(3.450, 0.781)", "move(4.200, 0.781)"));
    // The bars stand on 1 + 0.75 x i inch, i the field's row.
    EXPECT_THAT(bar_bottoms(first), ElementsAre(1001, 1751, 2501));
    EXPECT_THAT(bar_bottoms(second), ElementsAre(1001, 1751, 3251, 4001));
    EXPECT_THAT(commands_of(recording.pages[2], "text("), ElementsAre("text(X)"));
    // Every page sets itself up: letter, portrait, one side.
    for (const RenderedPage& page : recording.pages) {
        EXPECT_THAT(commands_of(page, "papersize("), ElementsAre("papersize(letter)"));
        EXPECT_THAT(commands_of(page, "orientation("), ElementsAre("orientation(portrait)"));
        EXPECT_THAT(commands_of(page, "duplex("), ElementsAre("duplex(no)"));
    }
}

TEST(StripePrint, FieldsAreEncodedUpperCasedAndTrimmed)
{
    const Recording padded = render_index_form(" one ,MiXed Case \n");
    const Recording plain = render_index_form("ONE,MIXED CASE\n");
    ASSERT_EQ(padded.pages.size(), 1u);
    ASSERT_EQ(plain.pages.size(), 1u);
    const std::vector<std::string> bars = commands_of(padded.pages[0], "box(");
    EXPECT_GT(bars.size(), 20u);
    EXPECT_EQ(bars, commands_of(plain.pages[0], "box("));
    const Recording lower = render_index_form("one,mixed case\n");
    ASSERT_EQ(lower.pages.size(), 1u);
    EXPECT_EQ(bars, commands_of(lower.pages[0], "box("));
}

// The bars in a PCL5 job: each a cursor position and an HP-GL/2 rectangle, in dots.
struct PclBar {
    long down, across, width, height;
    bool operator==(const PclBar&) const = default;
};

// A decimal number at the position, which moves past it; -1 when there is none.
long number_at(std::string_view text, std::size_t& at)
{
    long value = -1;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        value = (value < 0 ? 0 : value * 10) + (text[at++] - '0');
    return value;
}

bool literal_at(std::string_view text, std::size_t& at, std::string_view literal)
{
    if (text.substr(at, literal.size()) != literal)
        return false;
    at += literal.size();
    return true;
}

// Every "ESC*p<v>Y ESC*p<h>X [picture frame] ESC%1B FT10,100 RR<width>,<height> TR1 ESC%1A"
// of the job.
std::vector<PclBar> pcl_bars(std::string_view job)
{
    std::vector<PclBar> bars;
    for (std::size_t start = job.find("\033*p"); start != std::string_view::npos; start = job.find("\033*p", start + 1)) {
        std::size_t at = start + 3;
        PclBar bar {};
        bar.down = number_at(job, at);
        if (!literal_at(job, at, "Y\033*p"))
            continue;
        bar.across = number_at(job, at);
        if (!literal_at(job, at, "X"))
            continue;
        // The first drawing of a page sets the HP-GL/2 picture frame up first.
        literal_at(job, at, hpgl_frame_letter);
        if (!literal_at(job, at, "\033%1BFT10,100RR"))
            continue;
        bar.width = number_at(job, at);
        if (!literal_at(job, at, ","))
            continue;
        bar.height = number_at(job, at);
        if (literal_at(job, at, "TR1\033%1A"))
            bars.push_back(bar);
    }
    return bars;
}

TEST(StripePrint, IndexJobDrawsTheFormEngineRectanglesAsBars)
{
    StripeWorld world;
    const std::string jobs = world.folder("jobs");
    const std::string records = world.text("records.csv", three_records);
    stripe_print_reset();
    const int code = stripe_print_main({"stripe_print", records, jobs});
    zun_clearenv();
    setup_env_reset();
    stripe_print_reset();
    ASSERT_EQ(code, 0) << world.log();
    ASSERT_THAT(StripeWorld::files_in(jobs), ElementsAre("05140211")) << "a queue folder's job, named by the time";
    const std::string job = read_file(jobs + "/05140211");
    EXPECT_GOLDEN(job, "index_three_records.pcl");
    EXPECT_EQ(std::count(job.begin(), job.end(), '\f'), 3) << "one sheet per record";
    std::size_t frames = 0;
    for (std::size_t at = job.find(hpgl_frame_letter); at != std::string::npos; at = job.find(hpgl_frame_letter, at + 1))
        ++frames;
    EXPECT_EQ(frames, 1u) << "the picture frame is set up once, before the first bar";
    EXPECT_THAT(world.form_files_left(), testing::IsEmpty());

    // The PCL origin lies on the printable area: 1/4 inch across and 1/6 inch down, at 300
    // dots per inch.
    constexpr long origin_down = 50;
    constexpr long origin_across = 75;
    std::vector<PclBar> expected;
    for (const RenderedPage& page : render_index_form(three_records).pages) {
        for (const std::string& box : commands_of(page, "box(")) {
            const std::vector<double> n = numbers_of(box);
            expected.push_back({std::lround(n[0] * 300) - origin_down, std::lround(n[1] * 300) - origin_across,
                std::lround(n[3] * 300), std::lround(n[2] * 300)});
        }
    }
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(pcl_bars(job), expected);
}

} // namespace
