/*
 * Stores scan templates on the server, loads them through the client library and walks their rules
 * by key. IuTemplateInit has to succeed before IuTemplateGetRule can find anything, and
 * IuTemplateDone ends the use of the loaded rules. Between calls the library remembers the current
 * key and the place of its last match, so the order of the look-ups in a test is part of what it
 * checks.
 */
#include "client_fixture.h"

#include "client/lib/tasutil/template_rules.h"

namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::optional<std::string>>;

class TemplateRules : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        ASSERT_EQ(login(), 0u);
    }
    void TearDown() override
    {
        // Runs even when a test stopped early, and a second time after a test that called it
        // itself.
        IuTemplateDone();
        ClientLibTest::TearDown();
    }

    void put_template(const std::string& name, const std::string& rules)
    {
        const std::string file = dir.str("rules.txt");
        write_file(file, rules);
        std::string template_name = name, description = "Invoices", path = file, training = "TR1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrPutTemplate,
                      {'S', &template_name, &description, std::int16_t(-1), &path, &training}),
            0u);
    }

    static ITemplate scan_template(const std::string& name)
    {
        ITemplate record;
        record.ch1 = 'S';
        record.text1 = name;
        return record;
    }

    // A null pointer stands for a field the line does not have, which is different from an empty
    // field, "".
    static Fields some(std::initializer_list<const char*> values)
    {
        Fields fields;
        for (const char* value : values)
            fields.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        return fields;
    }
};

TEST_F(TemplateRules, RulesOfAKeyAreWalkedInOrder)
{
    const std::string long_value(130, 'v');
    put_template("INVOICE",
        "INVOICE:SA:1.000:2.000:3.000:4.000:0:1\n"
        "INVOICE:CS::x::\r\n"
        "INVOICE:SAX:9\n"
        "INVOICE:PD:" + long_value + "\n"
        "INVOICE:SA:5:6\n");
    ITemplate record = scan_template("INVOICE");
    ASSERT_EQ(IuTemplateInit(record), 0u);
    EXPECT_EQ(record.text2.str(), "Invoices");
    EXPECT_EQ(record.text3.str(), "TR1");

    Fields fields;
    EXPECT_EQ(KelErrNo(IuTemplateGetRule("FI", nullptr, 0)), 230);
    ASSERT_EQ(IuTemplateGetRule("SA", &fields, 6), 0u);
    EXPECT_EQ(fields, some({"1.000", "2.000", "3.000", "4.000", "0", "1"}));
    // No key: the same key after its last match; missing fields are null.
    ASSERT_EQ(IuTemplateGetRule(nullptr, &fields, 6), 0u);
    // The SAX line in between is skipped, since a key has to match whole. The second SA line has
    // two fields, so four of the six asked for are null.
    EXPECT_EQ(fields, some({"5", "6", nullptr, nullptr, nullptr, nullptr}));
    EXPECT_EQ(KelErrNo(IuTemplateGetRule("", &fields, 6)), 230);
    // A new key starts at the top again; empty fields are kept.
    ASSERT_EQ(IuTemplateGetRule("CS", &fields, 5), 0u);
    // After the key, "::x::" splits into an empty field, x and two more empty ones. The fifth is
    // missing, and the carriage return is not taken as text.
    EXPECT_EQ(fields, some({"", "x", "", "", nullptr}));
    ASSERT_EQ(IuTemplateGetRule("SA", &fields, 1), 0u);
    EXPECT_EQ(fields, some({"1.000"}));
    // Lines are read in pieces of 127 characters.
    ASSERT_EQ(IuTemplateGetRule("PD", &fields, 1), 0u);
    // "INVOICE:PD:" takes 11 of the 127 characters, leaving 116 of the 130.
    EXPECT_EQ(fields, some({long_value.substr(0, 127 - 11).c_str()}));

    IuTemplateDone();
    EXPECT_EQ(KelErrNo(IuTemplateGetRule("SA", &fields, 1)), 1);
    // The failed call still clears the fields, so no values of an earlier rule remain.
    EXPECT_EQ(fields, some({nullptr}));
    // The fetched rules file went with IuTemplateDone.
    for (const auto& entry : fs::directory_iterator(dir.path() / "tmp"))
        EXPECT_NE(read_file(entry.path()).substr(0, 8), "INVOICE:") << entry.path();
}

TEST_F(TemplateRules, AMissingTemplateIsTheServersError)
{
    ITemplate record = scan_template("NOSUCH");
    EXPECT_EQ(KelErrNo(IuTemplateInit(record)), 105);
    // A failed load leaves no rules behind to search.
    EXPECT_EQ(KelErrNo(IuTemplateGetRule("SA", nullptr, 0)), 1);
}

} // namespace
