#include "api/forms/barcode.h"
#include "api/forms/expression.h"
#include "api/forms/expression_services.h"
#include "api/forms/form_data_file.h"
#include "api/forms/form_render.h"
#include "api/forms/page_type.h"
#include "api/forms/tests/render_golden.h"

#include "testing/temp_dir.h"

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
    };
    for (const GoldenCase& c : cases) {
        const RenderOutcome outcome = render_fixture(c.name, c.page_type);
        EXPECT_EQ(outcome.error, 0u) << c.name << ": " << KelErrMsg();
        EXPECT_EQ(outcome.stream, golden_stream(c.name, outcome.stream)) << c.name;
    }
}

} // namespace
