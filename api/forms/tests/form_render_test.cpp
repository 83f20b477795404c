/*
 * Runs form definitions through the renderer and checks the commands that reach the back end,
 * against golden files or against what a StreamRecorder noted. Tests that drive the renderer by
 * hand keep one order: open and read the form, seek it to a data stream or to null, attach a
 * recorder where commands are to be seen, then render. The page type and line splitting tests work
 * on a data stream without rendering. The fixture resets the expression, service and barcode state
 * before each test.
 */
#include "api/forms/render/barcode.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/render/form_data_file.h"
#include "api/forms/render/form_render.h"
#include "api/forms/stream/page_type.h"
#include "api/forms/tests/render_golden.h"

#include "api/forms/definition/verify.h"

#include "testing/temp_dir.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <string>

namespace {

class FormRender : public ::testing::Test {
protected:
    TempDir temporary_files;
    // Must stay below temporary_files: members are initialised in declaration order and this one
    // takes that folder's path. On teardown it is destroyed before the folder object is.
    ScopedProcessEnv keltmp {"KELTMP", temporary_files.str().c_str()};

    void SetUp() override
    {
        expression_reset();
        expression_services_reset();
        barcode_reset();
    }
};

struct GoldenCase {
    const char* name;
    char page_type;
};

TEST_F(FormRender, CommandStreamsMatchTheirGoldenFiles)
{
    // The name serves twice, as the fixture to render and as the golden file to compare with, so a
    // new row needs both.
    const GoldenCase cases[] = {
        {"text_lines", 'C'},
        {"grid", 'C'},
        {"conditions", 'C'},
        {"svg_image", 'C'},
        {"barcode_bars", 'C'},
        {"anchors", 'C'},
        {"anchors_doc", 'C'},
        {"duplex_formfeed", 'C'},
        {"form_language", 'F'},
        {"totals", 'C'},
        {"columns", 'C'},
        {"columns_vertical", 'C'},
        {"no_split", 'C'},
        {"continuation", 'C'},
        {"inserts", 'C'},
        {"plies", 'C'},
        {"trigger", 'C'},
        {"page_layout", 'C'},
        {"three_pages", 'C'},
        {"statement", 'C'},
    };
    for (const GoldenCase& c : cases) {
        const RenderOutcome outcome = render_fixture(c.name, c.page_type);
        // These are EXPECT checks, so one bad fixture does not keep the later rows from running.
        EXPECT_EQ(outcome.error, 0u) << c.name << ": " << KelErrMsg();
        EXPECT_EQ(outcome.stream, golden_stream(c.name, outcome.stream)) << c.name;
    }
}

// Form-language data with a verify line, signature data holding two lines, and a signature
// object that asks for them.
std::string signed_stream()
{
    // The byte count in signature_data is taken from this string: 11 for the move line and 16 for
    // the tiff line, each with its newline, gives 27. Both lines therefore belong to the signature
    // data, and the page's own commands start at move(2, 1).
    const std::string images = "move(0, 0)\ntiff(\"sig.tif\")\n";
    const std::string body = "signature_data(" + std::to_string(images.size()) + ", 01/05/2026)\n"
        + images + "move(2, 1)\nsignature(, \"V\", 1, 3, \"Sign here\", "
        + "\"print_date=yes date_x=0.3 date_y=1.2\")\n";
    std::FILE* scratch = std::tmpfile();
    std::fwrite(body.data(), 1, body.size(), scratch);
    // KelVerify reads from the current position, so without the rewind it would start at the end
    // of what was just written.
    std::rewind(scratch);
    std::string code;
    EXPECT_EQ(KelVerify(scratch, {}, code, 0, 0), 0u);
    std::fclose(scratch);
    // The code is worked out over the body alone, and the verify line carrying it is put in front
    // afterwards.
    return "verify(" + code + ")\n" + body;
}

TEST_F(FormRender, SignatureImagesOrThePlaceholderFollowTheStatus)
{
    struct Case {
        const char* golden;
        ErrorWord status;
    };
    // An error number sits in the upper 16 bits of a status word. The same signed data goes into
    // both rows, so the status alone decides which golden file applies.
    const Case cases[] = {
        {"signature_images", ERR_NO_SIGNATURE << 16},
        {"signature_placeholder", 0},
    };
    for (const Case& c : cases) {
        const RenderOutcome outcome = render_fixture_with_data("signature", signed_stream(), 'V', 'V', c.status);
        EXPECT_EQ(outcome.error, 0u) << c.golden << ": " << KelErrMsg();
        EXPECT_EQ(outcome.stream, golden_stream(c.golden, outcome.stream)) << c.golden;
    }
}

} // namespace

namespace {

// unique_ptr calls its deleter for non-null pointers only, so a failed fopen never leads to
// fclose(nullptr).
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The raw pointer goes into a KelFormPtr before the read, so the form has an owner whatever
// KelFormRead returns. The file name is fixed, which is why callers use a new folder for each
// form.
KelFormPtr form_from_text(const TempDir& folder, const std::string& text)
{
    const std::string path = folder.str("form.frm");
    write_file(path, text);
    KelForm* opened = nullptr;
    EXPECT_EQ(KelFormOpen(&opened), 0u);
    KelFormPtr form(opened);
    EXPECT_EQ(KelFormRead(form.get(), "", path), 0u);
    return form;
}

// Opened in binary mode so that carriage returns and form feeds reach the reader as written on
// every platform. The caller owns the stream and must keep it open while a form uses it.
File data_file(const TempDir& folder, const std::string& text)
{
    const std::string path = folder.str("data.txt");
    write_file(path, text);
    return File(std::fopen(path.c_str(), "rb"));
}

TEST_F(FormRender, PageTypeLetterFollowsTheData)
{
    struct Case {
        const char* form;
        const char* data;
        char given;
        char expected;
    };
    // A jobinfo line's letter wins over the given 'F', and a print_data line gives 'E'. A form
    // language command gives 'F', even after a comment line or when 'M' was given. Plain text
    // gives 'A' unless the form's datatype names a letter, while a given 'T' or 'J' stays as it
    // is. With empty data the given 'F' remains.
    const Case cases[] = {
        {"formtype(\"P\")\n", "jobinfo(1, \"M\")\nrest\n", 'F', 'M'},
        {"formtype(\"P\")\n", "print_data(3)\nabc", 'F', 'E'},
        {"formtype(\"P\")\n", "# comment\nbox(1, 1, 1, 1)\n", 'F', 'F'},
        {"formtype(\"P\")\n", "REPORT LINE\n", 'F', 'A'},
        {"formtype(\"P\")\n", "move(1, 1)\n", 'M', 'F'},
        {"formtype(\"P\")\ndatatype(\"C\", 0, 10, 6, 0, 0, \"\", , )\n", "x\n", 'F', 'C'},
        {"formtype(\"P\")\n", "", 'F', 'F'},
        {"formtype(\"P\")\n", "x\n", 'C', 'A'},
        {"formtype(\"P\")\n", "x\n", 'T', 'T'},
        {"formtype(\"P\")\n", "x\n", 'J', 'J'},
        {"formtype(\"P\")\ndatatype(\"R\", 0, 10, 6, 0, 0, \"\", , )\n", "x\n", 'D', 'R'},
    };
    for (const Case& c : cases) {
        TempDir folder;
        KelFormPtr form = form_from_text(folder, c.form);
        File data = data_file(folder, c.data);
        form->stream = data.get();
        EXPECT_EQ(KelFormGetKelType(c.given, form.get()), c.expected) << c.data;
        // Finding the letter means reading ahead; if the position were not restored, a later
        // render would miss the first line.
        EXPECT_EQ(std::ftell(data.get()), 0) << "the stream stays where it was";
    }
}

TEST_F(FormRender, LineReaderSplitsFormLanguageData)
{
    TempDir folder;
    // The first form feed becomes a formfeed() line, and the blanks up to the line end yield
    // nothing. Only the newline is stripped from the move line, so its carriage return stays. The
    // second form feed ends the text line and then yields its own formfeed(), and box(1) is
    // returned though no newline follows it.
    File data = data_file(folder, "\f  \r\nmove(1, 1)\r\ntext(\"a\")\fbox(1)");
    std::vector<std::string> lines;
    while (auto line = read_form_line(data.get(), 10240))
        lines.push_back(*line);
    const std::vector<std::string> expected {
        "formfeed()", "move(1, 1)\r", "text(\"a\")", "formfeed()", "box(1)"};
    EXPECT_EQ(lines, expected);
}

TEST_F(FormRender, BackEndResultsComeBackUnchanged)
{
    // One value is an end word and the other an arbitrary number, which shows that the renderer
    // passes on both without translating them.
    for (const int result : {static_cast<int>(ERR_END << 16), 12345}) {
        StreamRecorder recorder;
        // The third command is the box. It is still recorded before the failure is returned, so it
        // appears in the expected text while text("never") does not.
        recorder.fail_at = 3;
        recorder.result = result;
        TempDir folder;
        KelFormPtr form = form_from_text(folder,
            "formtype(\"P\")\nply(\"P#1\", , 0.5, 10, 0, \"\", )\nmove(1, 1)\n"
            "text(\"a\")\nbox(1, 1, 1, 1)\ntext(\"never\")\n");
        KelFormSeek(form.get(), nullptr, 0);
        KelFormSetUserData(form.get(), &recorder);
        EXPECT_EQ(KelFormRender(form.get(), 'C', 'V', 0, nullptr, &record_command),
            static_cast<ErrorWord>(result));
        EXPECT_EQ(recorder.text, "move(1.000, 1.000)\ntext(a)\nbox(1.000, 1.000, 1.000, 1.000)\n")
            << "nothing after the failing command";
    }
}

TEST_F(FormRender, EndWordFromTheBackEndInsideABandEndsTheRender)
{
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    KelFormPtr form(opened);
    ASSERT_EQ(KelFormRead(form.get(), "", std::string(KELORA_FIXTURES) + "/render/totals.frm"), 0u);
    File data(std::fopen((std::string(KELORA_FIXTURES) + "/render/totals.dat").c_str(), "rb"));
    KelFormSeek(form.get(), data.get(), 0);
    StreamRecorder recorder;
    recorder.fail_at = 4; // the first detail line's text
    recorder.result = static_cast<int>(ERR_END << 16);
    KelFormSetUserData(form.get(), &recorder);
    EXPECT_EQ(KelFormRender(form.get(), 'C', 'V', 0, nullptr, &record_command), ERR_END << 16);
    // The failing command is counted too, so 4 means that no later command reached the back end.
    EXPECT_EQ(recorder.commands, 4);
}

// Any non-zero result would do; 77 is easy to recognise when it comes back from KelFormRender. The
// recorder stays empty because the callback runs before the first command is drawn.
int refuse_page(KelForm*)
{
    return 77;
}

TEST_F(FormRender, PreFormCallbackRefusalEndsTheRender)
{
    TempDir folder;
    KelFormPtr form = form_from_text(
        folder, "formtype(\"P\")\nply(\"P#1\", , 0.5, 10, 0, \"\", )\ntext(\"a\")\n");
    KelFormSeek(form.get(), nullptr, 0);
    StreamRecorder recorder;
    KelFormSetUserData(form.get(), &recorder);
    EXPECT_EQ(KelFormPreFormCallback(form.get(), &refuse_page), 0u);
    EXPECT_EQ(KelFormRender(form.get(), 'C', 'V', 0, nullptr, &record_command), 77u);
    EXPECT_EQ(recorder.text, "");
}

TEST_F(FormRender, BadCellsAndDeepConditionsAreErrors)
{
    std::string deep;
    // One level more than the 32 allowed. The blocks are left open, since the depth error has to
    // come first.
    for (int i = 0; i < 33; ++i)
        deep += "if(1 = 1)\n";
    const std::pair<std::string, std::string> cases[] = {
        {"cell(0, -1, 1)\n", "Invalid cell (0, -1, 1)"},
        {"cell(0, 2, -1)\n", "Invalid cell (0, 2, -1)"},
        {"cell(0, 8, 3)\n", "Invalid cell (0, 8, 3)"},
        {deep, "Conditions nested deeper than 32 levels"},
    };
    for (const auto& [commands, text] : cases) {
        TempDir folder;
        KelFormPtr form
            = form_from_text(folder, "formtype(\"P\")\nply(\"P#1\", , 0.5, 10, 0, \"\", )\n" + commands);
        KelFormSeek(form.get(), nullptr, 0);
        StreamRecorder recorder;
        KelFormSetUserData(form.get(), &recorder);
        // KelErrNo takes the error number out of the returned word. The wording is checked
        // separately, and only as a part of the message, so other text may surround it.
        EXPECT_EQ(KelErrNo(KelFormRender(form.get(), 'C', 'V', 0, nullptr, &record_command)),
            ERR_FORM_SYNTAX);
        EXPECT_NE(KelErrMsg().find(text), std::string::npos) << KelErrMsg();
    }
}

TEST_F(FormRender, WithoutBackEndNothingIsDrawnAndTheRenderSucceeds)
{
    // Rendering the same fixture with a back end first shows that the form and its data are good,
    // so the second render differs only in its null callback.
    const RenderOutcome drawn = render_fixture("three_pages", 'C');
    ASSERT_EQ(drawn.error, 0u);
    KelForm* opened = nullptr;
    ASSERT_EQ(KelFormOpen(&opened), 0u);
    KelFormPtr form(opened);
    ASSERT_EQ(KelFormRead(form.get(), "", std::string(KELORA_FIXTURES) + "/render/three_pages.frm"), 0u);
    File data(std::fopen((std::string(KELORA_FIXTURES) + "/render/three_pages.dat").c_str(), "rb"));
    KelFormSeek(form.get(), data.get(), 0);
    EXPECT_EQ(KelFormRender(form.get(), 'C', 'V', 0, nullptr, nullptr), 0u);
    // The page counter still reaches 3, so pages are laid out and counted even when no command is
    // sent.
    EXPECT_EQ(form->render.counters.page_in_document, 3);
}

} // namespace
