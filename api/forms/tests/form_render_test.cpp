#include "api/forms/barcode.h"
#include "api/forms/expression.h"
#include "api/forms/expression_services.h"
#include "api/forms/form_data_file.h"
#include "api/forms/form_render.h"
#include "api/forms/page_type.h"
#include "api/forms/tests/render_golden.h"

#include "api/forms/verify.h"

#include "testing/temp_dir.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <string>

namespace {

class FormRender : public ::testing::Test {
protected:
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
    const GoldenCase cases[] = {
        {"text_lines", 'C'},
        {"grid", 'C'},
        {"conditions", 'C'},
        {"svg_image", 'C'},
        {"barcode_bars", 'C'},
        {"anchors", 'C'},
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
    };
    for (const GoldenCase& c : cases) {
        const RenderOutcome outcome = render_fixture(c.name, c.page_type);
        EXPECT_EQ(outcome.error, 0u) << c.name << ": " << KelErrMsg();
        EXPECT_EQ(outcome.stream, golden_stream(c.name, outcome.stream)) << c.name;
    }
}

// Form-language data with a verify line, signature data holding two lines, and a signature
// object that asks for them.
std::string signed_stream()
{
    const std::string images = "move(0, 0)\ntiff(\"sig.tif\")\n";
    const std::string body = "signature_data(" + std::to_string(images.size()) + ", 01/05/2026)\n"
        + images + "move(2, 1)\nsignature(, \"V\", 1, 3, \"Sign here\", "
        + "\"print_date=yes date_x=0.3 date_y=1.2\")\n";
    std::FILE* scratch = std::tmpfile();
    std::fwrite(body.data(), 1, body.size(), scratch);
    std::rewind(scratch);
    std::string code;
    EXPECT_EQ(KelVerify(scratch, {}, code, 0, 0), 0u);
    std::fclose(scratch);
    return "verify(" + code + ")\n" + body;
}

TEST_F(FormRender, SignatureImagesOrThePlaceholderFollowTheStatus)
{
    struct Case {
        const char* golden;
        ErrorWord status;
    };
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
