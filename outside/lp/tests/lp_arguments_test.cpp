// The print program's command line as a table of cases.
#include "outside/lp/lp_arguments.h"

#include <gtest/gtest.h>

namespace {

TEST(LpArguments, CommandLines)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string error; // the start of the refusal; empty when good
        // For a refused line this and the two fields after it are not compared, so those cases
        // leave them 0 and empty.
        int copies;
        std::string printer;
        std::string file;
    };
    // The quotes in the third case must come back as part of the printer name, and the single dash
    // counts as a file. -n-1 reads as a number but falls below 0, -n2x leaves an x unread, and
    // 1000 is one above the limit.
    const Case cases[] = {
        {{"-s", "-c", "-n0", "-dLaser", "/tmp/x"}, "", 1, "Laser", "/tmp/x"},
        {{"-n", "3", "-d", "my printer", "a b.txt"}, "", 3, "my printer", "a b.txt"},
        {{"-d\"Laser\"", "-n12", "f"}, "", 12, "\"Laser\"", "f"},
        {{"-dLaser", "-"}, "", 1, "Laser", "-"},
        {{"-x", "-dLaser", "f"}, "unknown option -x", 0, "", ""},
        {{"-sc", "-dLaser", "f"}, "unknown option -sc", 0, "", ""},
        {{"-n-1", "-dLaser", "f"}, "copies must be", 0, "", ""},
        {{"-n2x", "-dLaser", "f"}, "copies must be", 0, "", ""},
        {{"-n1000", "-dLaser", "f"}, "copies must be", 0, "", ""},
        {{"-dLaser", "-n"}, "option -n needs a value", 0, "", ""},
        {{"f"}, "no printer", 0, "", ""},
        {{"-dLaser"}, "one file", 0, "", ""},
        {{"-dLaser", "f", "g"}, "one file", 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += "[" + a + "]";
        // Brackets around each word keep a value with a space, such as [my printer], apart from
        // two words in a failure message.
        SCOPED_TRACE(shown);
        const LpParse parsed = parse_lp_command(c.arguments);
        if (!c.error.empty()) {
            EXPECT_EQ(parsed.error.substr(0, c.error.size()), c.error);
            continue;
        }
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.command.copies, c.copies);
        EXPECT_EQ(parsed.command.printer, c.printer);
        EXPECT_EQ(parsed.command.file, c.file);
    }
}

} // namespace
