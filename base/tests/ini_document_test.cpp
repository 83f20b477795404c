/*
 * Checks how ini text is read and edited in memory, with no file involved. Text goes into an
 * IniDocument, whose lookups and lists answer from it; an edit leaves the document as it was and
 * returns the complete new text, or nullopt where nothing would change. The last test parses an
 * edited text again to show that both halves agree.
 */
#include "base/ini_document.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

struct LookupCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    // nullopt means that the key is not found; an empty string means that it is there with nothing
    // after the equals sign.
    std::optional<std::string> value;
};

// A lookup settles on the first section of a name, then on the first key in it. With [n] j=1 and a
// later [N] k=2, asking n for k gives nothing, because the second section is not searched.
TEST(IniDocument, LookupsFollowTheSettingsFileRules)
{
    const LookupCase cases[] = {
        {"names ignore case", "[Net]\nHost=a\n", "NET", "host", "a"},
        {"blanks trimmed", "  [ Net ]  \n\t Host \t=  a b \t\n", "net", "HOST", "a b"},
        {"quotes kept", "[n]\nk=\"a\"\n", "n", "k", "\"a\""},
        {"empty value", "[n]\nk=\n", "n", "k", ""},
        {"first key wins", "[n]\nk=1\nK=2\n", "n", "k", "1"},
        {"first section wins", "[n]\nj=1\n[N]\nk=2\n", "n", "k", std::nullopt},
        {"key of another section", "[a]\nk=1\n[b]\n", "b", "k", std::nullopt},
        {"before any head", "k=1\n[n]\n", "n", "k", std::nullopt},
        {"comment is no key", "[n]\n;k=1\n", "n", ";k", std::nullopt},
        {"line without equals", "[n]\nk\n", "n", "k", std::nullopt},
        {"empty name", "[n]\n=v\n", "n", "", std::nullopt},
        {"head runs to last bracket", "[a]b]\nk=1\n", "a]b", "k", "1"},
        {"bracket without close is a line", "[n]\n[k=1\n", "n", "[k", "1"},
        {"equals in value", "[n]\nk=a=b\n", "n", "k", "a=b"},
        {"CRLF", "[n]\r\nk=v\r\n", "n", "k", "v"},
        {"no final line end", "[n]\nk=v", "n", "k", "v"},
        {"UTF-8 mark", "\xEF\xBB\xBF[n]\nk=v\n", "n", "k", "v"},
        {"Ctrl-Z at the end", "[n]\nk=v\x1a", "n", "k", "v"},
    };
    for (const auto& c : cases) {
        const IniDocument doc(c.text);
        const auto value = doc.value(c.section, c.key);
        EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.name;
    }
}

TEST(IniDocument, ListsGiveEachNameOnceInFileOrder)
{
    // Neither k=0, before the first head, nor the nameless [] is listed. The second x and the
    // later [b] with w=5 are passed over, since the first of a name counts and gives the spelling.
    const IniDocument doc("k=0\n[B]\nx=1\nY=2\n;c=3\nx=4\n[]\nz=1\n[a]\n[b]\nw=5\n");
    EXPECT_EQ(doc.section_names(), (Strings {"B", "a"}));
    EXPECT_EQ(doc.key_names("b"), (Strings {"x", "Y"}));
    EXPECT_EQ(doc.section_entries("B"), (Strings {"x=1", "Y=2"}));
    EXPECT_TRUE(doc.key_names("missing").empty());
    EXPECT_TRUE(doc.has_section("A"));
    EXPECT_FALSE(doc.has_section("c"));
}

const std::string commented = "; settings\r\n"
                              "[Net]\r\n"
                              "; the host\r\n"
                              "Host = north   \r\n"
                              "Port=1\r\n"
                              "\r\n"
                              "[View]\r\n"
                              "Zoom=2\r\n";

struct EditCase {
    const char* name;
    // nullopt stands for a text that needs no change, such as a value already set or a key already
    // absent, not for a failure.
    std::optional<std::string> edited;
    std::optional<std::string> expected;
};

TEST(IniDocument, EditsRewriteOnlyTheLinesTheyChange)
{
    const IniDocument doc(commented);
    // The last line must be ended before anything is added: a new key gives k=1, line end, j=2 and
    // again no final line end, while a new section also gets a blank line before it.
    const IniDocument bare("[a]\nk=1");
    // Removal takes both [a] and [A], unlike a lookup, and the blank line after k=3 goes with
    // them.
    const IniDocument dup("[a]\nk=1\n[b]\nk=2\n[A]\nk=3\n\n[c]\n");
    const EditCase cases[] = {
        {"value replaced, spacing kept", doc.with_value("net", "HOST", "south"),
            "; settings\r\n[Net]\r\n; the host\r\nHost = "
            "south\r\nPort=1\r\n\r\n[View]\r\nZoom=2\r\n"},
        {"same value", doc.with_value("Net", "Port", "1"), std::nullopt},
        {"key added before trailing blanks", doc.with_value("Net", "Mode", "x"),
            "; settings\r\n[Net]\r\n; the host\r\nHost = north   \r\nPort=1\r\nMode=x\r\n\r\n"
            "[View]\r\nZoom=2\r\n"},
        {"section added after a blank line", doc.with_value("New", "k", "v"),
            commented + "\r\n[New]\r\nk=v\r\n"},
        {"key added to a last line without line end", bare.with_value("a", "j", "2"),
            "[a]\nk=1\nj=2"},
        {"section added to text without line end", bare.with_value("b", "j", "2"),
            "[a]\nk=1\n\n[b]\nj=2\n"},
        {"section added to empty text", IniDocument().with_value("s", "k", "v"), "[s]\nk=v\n"},
        {"key removed", doc.without_key("NET", "host"),
            "; settings\r\n[Net]\r\n; the host\r\nPort=1\r\n\r\n[View]\r\nZoom=2\r\n"},
        {"missing key", doc.without_key("Net", "none"), std::nullopt},
        {"section removed with its blank lines", doc.without_section("net"),
            "; settings\r\n[View]\r\nZoom=2\r\n"},
        {"every section of the name removed", dup.without_section("a"), "[b]\nk=2\n[c]\n"},
        {"missing section", doc.without_section("none"), std::nullopt},
        {"body replaced before trailing blanks", doc.with_section_body("Net", {"a=1", "b=2"}),
            "; settings\r\n[Net]\r\na=1\r\nb=2\r\n\r\n[View]\r\nZoom=2\r\n"},
        {"body emptied", doc.with_section_body("View", {}),
            "; settings\r\n[Net]\r\n; the host\r\n"
            "Host = north   \r\nPort=1\r\n\r\n[View]\r\n"},
        {"missing section, no lines", doc.with_section_body("none", {}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.edited, c.expected) << c.name;
}

TEST(IniDocument, EditedTextReadsBack)
{
    const IniDocument doc(commented);
    // The dereference needs an edit that changes something: Zoom goes from 2 to 3 with blanks
    // around it, which reading trims.
    const IniDocument changed(*doc.with_value("View", "Zoom", " 3 "));
    EXPECT_EQ(changed.value("view", "zoom"), "3");
    EXPECT_EQ(changed.value("Net", "Host"), "north");
}

} // namespace
