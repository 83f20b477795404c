/*
 * Checks TasTextFindString by running a table of searches over one small text file and comparing
 * the result and the reported offset. The table covers direction, case, start offset and length,
 * including values that must be refused. A last part searches a missing file and checks the
 * message box it raises.
 */
#include "client_fixture.h"

#include "client/lib/taswcf/text_search.h"

#include <fstream>

using namespace win;

namespace {

class TextSearch : public ClientLibTest { };

TEST_F(TextSearch, ForwardsAndBackwardsWithAndWithoutCase)
{
    // "ACROSS" straddles the end of the first 255-byte piece of its long line.
    const std::string content = "alpha Beta\ngamma\n" + std::string(250, 'x') + "ACROSS\nend beta\n";
    const std::string path = dir.str("text.txt");
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // the searches read it. Binary mode keeps each line end one byte, so offsets in content equal
    // offsets in the file.
    std::ofstream(path, std::ios::binary) << content;
    const long end_beta = static_cast<long>(content.find("beta"));

    struct Case {
        const char* text;
        int length;
        long start;
        int flags;
        int result;
        long found;
    };
    const Case cases[] = {
        {"Beta", 4, 0, text_search_forward, 1, 6},
        {"beta", 4, 0, text_search_forward, 1, end_beta},
        {"beta", 4, 0, text_search_forward | text_search_ignore_case, 1, 6},
        {"Beta", 4, 7, text_search_forward | text_search_ignore_case, 1, end_beta},
        {"a\ngamma", 7, 0, text_search_forward, 0, -1}, // across a line end
        {"ACROSS", 6, 0, text_search_forward, 0, -1}, // across a 255-byte read
        {"Betamax", 4, 0, text_search_forward, 1, 6}, // only the first length characters
        {"Beta", 4, end_beta, text_search_backward, 1, 6},
        {"beta", 4, 1000, text_search_backward | text_search_ignore_case, 1, end_beta},
        {"ACROSS", 6, 1000, text_search_backward, 1, static_cast<long>(content.find("ACROSS"))},
        {"alpha", 5, 0, text_search_backward, 1, 0},
        {"Beta", 4, 0, text_search_ignore_case, 0, -1}, // neither direction
        {"Beta", 4, -1, text_search_forward, 0, -1},
        {"Beta", 0, 0, text_search_forward, 0, -1},
        {"Beta", 5, 0, text_search_forward, 0, -1}, // longer than the text
        {"", 1, 0, text_search_forward, 0, -1},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that a failed search leaves the caller's offset untouched.
        long found = -1;
        EXPECT_EQ(TasTextFindString(owner, path.c_str(), c.start, c.text, c.length, c.flags, &found), c.result)
            << c.text << " " << c.flags;
        EXPECT_EQ(found, c.found) << c.text << " " << c.flags;
    }
    // A backward search longer than 256 characters answers 0.
    const std::string long_text(257, 'x');
    long found = -1;
    EXPECT_EQ(TasTextFindString(owner, path.c_str(), 0, long_text.c_str(), 257, text_search_backward, &found), 0);
    EXPECT_TRUE(ui.message_boxes().empty());

    // The message file the library ships.
    zun_putenv(std::string("OMRA=") + KELORA_CLIENT_LIB_DIR);
    // The answer is queued first, because the box opens inside the call below.
    ui.answer_message_box(IDOK);
    const std::string missing = dir.str("missing.txt");
    EXPECT_EQ(TasTextFindString(owner, missing.c_str(), 0, "a", 1, text_search_forward, &found), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Could not open the file " + missing + ".");
}

} // namespace
