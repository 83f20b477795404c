#include "client_fixture.h"

#include "client/lib/tasutil/message_texts.h"

#include <array>
#include <set>

namespace {

class MessageTexts : public ClientLibTest { };

TEST_F(MessageTexts, KeysAreLookedUpInTheSuitesFileThenTheApplications)
{
    struct Case {
        const char* key;
        std::string expected;
    };
    const Case cases[] = {
        {"BOTH", "from the suite"},
        {"ONLY_APP", "only the application has it"},
        {"ONLY_SUITE", "leading blanks skipped"},
        {"NOWHERE", "NOWHERE"},
        {"COMMENTED", "COMMENTED"},
        {"!COMMENTED", "!COMMENTED"},
        // The two characters become a blank and a line break, in place.
        {"TWO_LINES", "first \nsecond"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IuGetMessage(c.key), c.expected) << (c.key ? c.key : "null");

    env_overlay_reset();
    ::unsetenv("MOD");
    zun_putenv(std::string("OMRA=") + KELORA_FIXTURES + "/omra");
    zun_putenv("KELLANG=en");
    EXPECT_EQ(IuGetMessage("ONLY_APP"), "ONLY_APP");
    EXPECT_EQ(IuGetMessage("BOTH"), "from the suite");
}

TEST_F(MessageTexts, UnsetRootHoldsNoKeyEvenWhenResLiesAtTheTop)
{
    // With OMRA unset the path must not fall back on "/res/...".
    ::unsetenv("OMRA");
    env_overlay_reset();
    zun_putenv(std::string("MOD=") + KELORA_FIXTURES + "/mod");
    zun_putenv("KELLANG=en");
    EXPECT_EQ(IuGetMessage("ONLY_SUITE"), "ONLY_SUITE");
    EXPECT_EQ(IuGetMessage("BOTH"), "from the application");
}

// The server answers the ISAM and recognition text requests with a text of its own and
// counts them.
class ErrorDescriptions : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        for (int request : {SvrGetIcrErrText, SvrGetIsamErrText})
            server->handle(request, [this, request](kelsvr::RequestContext& call) -> ErrorWord {
                ++requests_seen;
                if (fail_requests)
                    return kelsvr::error_word(261);
                auto* text = call.request.value<std::optional<std::string>>(1);
                if (!text)
                    return kelsvr::error_word(1);
                *text = (request == SvrGetIsamErrText ? "isam text of " : "icr text of ")
                    + std::to_string(static_cast<std::uint32_t>(call.request.word(0)) >> 16);
                return 0;
            });
        ASSERT_EQ(login(), 0u);
    }
    int requests_seen = 0;
    bool fail_requests = false;
};

TEST_F(ErrorDescriptions, DetailTextsByClass)
{
    KelErr("cabutil.cpp", 12, {}, 105);
    EXPECT_EQ(IuErrDetailStr(word(236, 0xFFFF), false), "236 - List box failure\nReturn Code: -1");
    EXPECT_EQ(IuErrDetailStr(0, false), "");

    // ISAM (104, error code 7, file 3): the server's text, asked once.
    EXPECT_EQ(IuErrDetailStr(word(104, 0x0307), false),
        "104 - ISAM trouble\nISAM Error: 7 - isam text of 104\nISAM File No: 3");
    EXPECT_EQ(requests_seen, 1);
    EXPECT_EQ(IuErrDetailStr(word(104, 0x0307), true), "104 - ISAM trouble");
    EXPECT_EQ(requests_seen, 1);

    // The recognition text fails at the server: "???".
    fail_requests = true;
    EXPECT_EQ(IuErrDetailStr(word(176, 5), false), "176 - Recognition trouble\nICR Error: 5 - ???");
    EXPECT_EQ(IuTrapErrStr(word(176, 5)), "???");
}

TEST_F(ErrorDescriptions, RecordedTextEndsThePromptAndDetailTexts)
{
    const ErrorWord error = KelErr("/src/desc.cpp", 40, "/tmp/missing.dat", 3);
    EXPECT_EQ(IuPromptErrStr(error), "Cannot open file\n/tmp/missing.dat");
    EXPECT_EQ(IuErrDetailStr(error, false), "3 - Cannot open file\n/tmp/missing.dat");
    // Error 3 is internal: the detail is logged with the recorded place.
    EXPECT_NE(log_text().find("3 - Cannot open file\n/tmp/missing.dat\nspi \"desc.cpp\", line 40"),
        std::string::npos)
        << log_text();
    // Quiet: no recorded text and nothing logged.
    std::remove(log_path.c_str());
    EXPECT_EQ(IuErrDetailStr(error, true), "3 - Cannot open file");
    EXPECT_EQ(log_text(), "");
}

TEST_F(MessageTexts, SystemErrorTextFramesTheDetailAndTheCallersText)
{
    KelErr("native.cpp", 9, {}, 261);
    EXPECT_EQ(IuvSystemErrStr(0, "%s and %d", std::array<FormatArg, 2> {FormatArg("x"), FormatArg(5)}),
        "System trouble: x and 5");
    EXPECT_EQ(IuvSystemErrStr(word(261), "!", {}), "System trouble: 261 - Not available here!");
    // A format with more conversions than arguments prints nothing for the missing ones.
    EXPECT_EQ(IuvSystemErrStr(0, "%s|%s|%n", {}), "System trouble: ||");
}

// Every key the libraries use is in the shipped file, with the conversions its callers pass.
TEST_F(MessageTexts, ShippedMessageFileHoldsEveryKeyWithItsCallersConversions)
{
    zun_putenv(std::string("OMRA=") + KELORA_CLIENT_LIB_DIR);
    zun_putenv("MOD=/nonexistent");
    struct Use {
        const char* key;
        const char* conversions; // the conversion letters the callers fill, in order
    };
    const Use uses[] = {
        {"SYSERR", "s"},
        {"PROCESSING", ""},
        {"PROCESSING_RPT", "ld"},
        {"SCANNING", ""},
        {"FREESPACE", "s"},
        {"NO_MEMORY", ""},
        {"OPEN_FAIL", "s"},
        {"CONFIRM_DISABLECABLIST", "d"},
        {"DISABLE_CABLIST", ""},
    };
    for (const Use& use : uses) {
        const std::optional<std::string> text = find_message(use.key);
        ASSERT_TRUE(text) << use.key;
        std::string found;
        for (std::size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] != '%')
                continue;
            std::size_t j = i + 1;
            while (j < text->size() && std::string_view("-+ #0123456789.").find((*text)[j]) != std::string_view::npos)
                ++j;
            if (j < text->size() && (*text)[j] == 'l')
                found += (*text)[j++];
            if (j < text->size() && (*text)[j] != '%')
                found += (*text)[j];
            i = j;
        }
        EXPECT_EQ(found, use.conversions) << use.key << ": " << *text;
    }
}

} // namespace
