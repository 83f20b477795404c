/*
 * Tries one expression text as a condition, a number and a string in turn. KelParseInit precedes
 * each try because a failed one leaves its errors and its position in the frame.
 */
#include "api/forms/expression/break_on_test.h"

#include "api/forms/expression/expression.h"
#include "api/forms/model/form_model.h"
#include "api/forms/model/kel_form.h"

bool break_on_changed(KelForm& form, BreakOn& break_on, bool update)
{
    BreakOnRun& run = *break_on.run;
    const bool first = run.evaluations == 0;
    // Sets the current parse frame aside until return, so that an evaluation already under way
    // finds its own frame again.
    SavedParseState outer;
    const auto count = [&] {
        if (update)
            ++run.evaluations;
    };

    KelParseInit(break_on.text, &form);
    const int truth = KelParseBool();
    if (KelParseError() == 0) {
        count();
        return first || truth != 0;
    }
    KelParseInit(break_on.text, &form);
    const double number = KelParseNum();
    if (KelParseError() == 0) {
        const bool changed = first || number != run.previous_number;
        if (update)
            run.previous_number = number;
        count();
        return changed;
    }
    KelParseInit(break_on.text, &form);
    std::string text = KelParseStr();
    if (KelParseError() == 0) {
        const bool changed = first || text != run.previous_text;
        if (update)
            run.previous_text = std::move(text);
        count();
        return changed;
    }
    // When no kind parses, even a first evaluation reports no change.
    count();
    return false;
}
