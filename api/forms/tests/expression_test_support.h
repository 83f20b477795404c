// What the evaluator tests share: a form with a fixed today, and one-line evaluations that
// give the value together with the error count.
#pragma once

#include "api/core/services/dates.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/definition/parse_hooks.h"
#include "base/env_overlay.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

// 15 January 2024.
inline constexpr KelDate expression_test_today = 2024015;

template <class Value> struct Evaluated {
    Value value {};
    int errors = 0;
};

class ExpressionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting has to come before the clock is fixed, because reset_modules() includes
        // dates_reset().
        reset_modules();
        dates_fix_clock(expression_test_today, 12 * 3600);
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        form.reset(opened);
    }
    void TearDown() override
    {
        form.reset();
        reset_modules();
    }

    // Runs both before and after a test, because what the tests change here, such as the parse
    // hooks, the print-overlays flag and the clock, lives outside the fixture. For instance,
    // expression_reset() puts the overlays flag back to 1 after a test has set it to 0.
    static void reset_modules()
    {
        expression_reset();
        expression_services_reset();
        parse_hooks_reset();
        env_overlay_reset();
        dates_reset();
    }

    // The parse must be complete before KelParseError() is read, since text left over at the end
    // counts as well: "3 > 2 extra" gives the value 1 together with 1 error.
    Evaluated<int> condition(std::string_view text)
    {
        KelParseInit(text, form.get());
        const int value = KelParseBool();
        return {value, KelParseError()};
    }
    Evaluated<double> number(std::string_view text)
    {
        KelParseInit(text, form.get());
        const double value = KelParseNum();
        return {value, KelParseError()};
    }
    Evaluated<std::string> text(std::string_view text)
    {
        KelParseInit(text, form.get());
        std::string value = KelParseStr();
        return {std::move(value), KelParseError()};
    }

    KelFormPtr form;
};
