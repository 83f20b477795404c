// The phone-ID rule language: ids built from a document id and its folders' ids, and the
// rules that cannot be read.
#include "spi/output/phone_id_rule/phone_id_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PhoneIdRules, IdsOfADocumentAndItsFolders)
{
    const std::string long_text(600, 'L');
    struct Case {
        std::string rule;
        std::string document;
        std::vector<std::string> folders;
        std::string ids;
        bool uses_folders = false;
    };
    const Case cases[] = {
        {"\"FX\"+DOC(2,3)", "INV12345", {}, "FXV12"},
        {"\"A\"+DOC(8,2)+\"B\"", "INV12345", {}, "AB"}, // an offset past the end adds nothing
        {"\"A\"+DOC(5,5)+\"B\"", "INV12345", {}, "A345"}, // a short rest ends the text
        {"\"A\"+DOC(5,5)+\"B\"+FOL(0,2)", "INV12345", {"F1"}, "A345:", true},
        {"DOC(0,0)+\"-\"", "INV1", {}, "-"},
        {"\"OPEN", "X", {}, "OPEN"}, // a text runs to the rule's end
        {"\"a+b\"\"FOL(1,1)\"", "X", {"F"}, "a+bFOL(1,1)"},
        {"+", "X", {}, ""},
        {std::string("\"AB\0\"+DOC(0,1)", 14), "X", {}, "AB"}, // the rule's text ends at a NUL
        {"FOL(0,2)+\"-\"+FOL(2,2)", "D", {"F1AB", "F2CD", "F3EF"}, "F1-AB:F2-CD:F3-EF:", true},
        {"FOL(0,4)+\"Z\"", "D", {"AB", "ABCDE"}, "AB:ABCDZ:", true}, // a short folder id ends its id
        {"\"P\"+FOL(9,2)", "D", {"SHORT"}, "P:", true},
        {"DOC(0,3)+FOL(1,3)", "INV9", {}, "", true}, // no folder, no id
        {"FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)+FOL(0,1)", "D",
            {"Q1", "R2"}, "QQQQQQQQQX:RRRRRRRRRX:", true}, // a tenth place is not filled
        {"\"" + long_text + "\"+\"tail\"", "D", {}, long_text.substr(0, 511)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        PhoneIdRule rule;
        ASSERT_EQ(PhoneIdRule::parse(c.rule, rule), 0u);
        EXPECT_EQ(rule.phone_ids(c.document, c.folders), c.ids);
        EXPECT_EQ(rule.uses_folders(), c.uses_folders);
    }
}

TEST(PhoneIdRules, RulesThatCannotBeReadGive256)
{
    for (const char* text : {"", "DOC(x,2)", "\"A\"+INV", "DOC(1,2", "FOL(1)", "DOC(-1,2)", "doc(1,2)", "DOC (1,2)",
             "DOC(1,99999999999)", "\"A\" DOC(0,1)"}) {
        SCOPED_TRACE(text);
        PhoneIdRule rule;
        const ErrorWord error = PhoneIdRule::parse(text, rule);
        EXPECT_EQ(KelErrNo(error), phone_id_rule_error);
    }
}

TEST(PhoneIdRules, TextsOfIdsSplitAtTheirSeparators)
{
    EXPECT_EQ(split_phone_ids("F1-AB:F2-CD:"), (std::vector<std::string> {"F1-AB", "F2-CD"}));
    EXPECT_EQ(split_phone_ids("ONE"), (std::vector<std::string> {"ONE"}));
    EXPECT_EQ(split_phone_ids("::A::B"), (std::vector<std::string> {"A", "B"}));
    EXPECT_EQ(split_phone_ids(""), (std::vector<std::string> {}));
}

} // namespace
