/*
 * Checks how the text of a form definition becomes commands. KelParseCFD splits one command into a
 * name and arguments, looks up its flags and tells how many bytes it used. KelReadCFD works on a
 * whole buffer: it moves a cursor from command to command, picks up the inline bytes a command
 * announces and tags errors with form and line. The buffer has to be writable, because reading a
 * form line restores the scrambled text after it in place.
 */
#include "api/forms/definition/command_parser.h"
#include "api/forms/definition/verify.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The command name is word 0, so the result has one entry more than there are arguments.
std::vector<std::string> words_of(const CFD& command)
{
    std::vector<std::string> words;
    for (int i = 0; i < command.argument_count; ++i)
        words.emplace_back(command.arguments[i]);
    return words;
}

// consumed counts the bytes used up, including skipped comment lines and the line end that was
// passed; error is 0 when the parse succeeds.
struct ParseCase {
    std::string text;
    std::vector<std::string> words;
    std::size_t consumed;
    int error;
};

// An empty argument between commas is kept, but a blank last one is dropped. A bare word runs up
// to the line feed and so keeps a carriage return. The comment case uses 9 + 8 + 14 bytes for the
// skipped lines and 8 for the box command, 39 in total. A zero byte ends the text like a missing
// bracket.
TEST(CommandParser, SplitsCommandsIntoWords)
{
    const std::vector<ParseCase> cases {
        {"move(1, 2)\nnext", {"move", "1", "2"}, 11, 0},
        {"move(1, 2)\r\nnext", {"move", "1", "2"}, 12, 0},
        // Only one line end is passed; the rest starts the next command.
        {"move(1,2)\n\nx", {"move", "1", "2"}, 10, 0},
        {"text(\"a, b\", x)", {"text", "\"a, b\"", "x"}, 15, 0},
        {"if(left(a, 2) == \"x)\", y)", {"if", "left(a, 2) == \"x)\"", "y"}, 25, 0},
        {"f(a,,b)", {"f", "a", "", "b"}, 7, 0},
        {"f(a, )", {"f", "a"}, 6, 0},
        {"f()", {"f"}, 3, 0},
        {"formfeed\nmove(1,1)", {"formfeed"}, 9, 0},
        {"formfeed\r\n", {"formfeed\r"}, 10, 0},
        {"  # note\n' quote\ncomment(x, y)\n  box(1)", {"box", "1"}, 39, 0},
        {")x\n", {")x"}, 3, ERR_FORM_SYNTAX},
        {"move(1, 2", {"move", "1", "2"}, 9, ERR_FORM_SYNTAX},
        {"", {""}, 0, ERR_END},
        {"   \n", {""}, 4, 0},
        {std::string("text(1\0x)", 9), {"text", "1"}, 6, ERR_FORM_SYNTAX},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        CFD command;
        // No case expects 99, so a parse that leaves the count unset is noticed.
        std::size_t consumed = 99;
        const ErrorWord error = KelParseCFD(c.text, command, &consumed);
        EXPECT_EQ(KelErrNo(error), c.error);
        EXPECT_EQ(words_of(command), c.words);
        EXPECT_EQ(consumed, c.consumed);
        // Slots past the count have to be empty, not just uncounted.
        for (int i = command.argument_count; i < command_max_words; ++i)
            EXPECT_TRUE(command.arguments[i].empty());
    }
}

TEST(CommandParser, FifteenArgumentsFitASixteenthIsAnError)
{
    std::string fifteen = "f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15)";
    CFD command;
    EXPECT_EQ(KelParseCFD(fifteen, command), 0u);
    // The name takes slot 0 and the arguments slots 1 to 15.
    EXPECT_EQ(command.argument_count, 16);
    EXPECT_EQ(command.arguments[15], "15");

    std::string sixteen = "f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)";
    EXPECT_EQ(KelErrNo(KelParseCFD(sixteen, command)), ERR_FORM_SYNTAX);
    // The count stays at 16 rather than running past the last slot.
    EXPECT_EQ(command.argument_count, 16);
}

TEST(CommandParser, FlagsAndInlineCountsComeFromTheCommandTable)
{
    CFD command;
    ASSERT_EQ(KelParseCFD("text(12, \"x\")", command), 0u);
    EXPECT_EQ(command.flags, 0x40002u);
    EXPECT_EQ(command.inline_length, 12);

    // box has no inline-bytes flag: the same argument is an ordinary one.
    ASSERT_EQ(KelParseCFD("box(12, 1)", command), 0u);
    EXPECT_EQ(command.flags, 0x40100u);
    EXPECT_EQ(command.inline_length, 0);

    // jpeg may name an image file but carries no inline bytes.
    ASSERT_EQ(KelParseCFD("jpeg(12)", command), 0u);
    EXPECT_EQ(command.inline_length, 0);
    // The same number in quotes gives no count.
    ASSERT_EQ(KelParseCFD("data(\"12\")", command), 0u);
    EXPECT_EQ(command.inline_length, 0);
    // A count too large for 32 bits is held at the largest value instead of wrapping round.
    ASSERT_EQ(KelParseCFD("print_data(99999999999)", command), 0u);
    EXPECT_EQ(command.inline_length, INT32_MAX);

    // An unknown name still parses; it just has no flags.
    ASSERT_EQ(KelParseCFD("unknown(1)", command), 0u);
    EXPECT_EQ(command.flags, 0u);
    // A bare word is not looked up.
    ASSERT_EQ(KelParseCFD("formfeed", command), 0u);
    EXPECT_EQ(command.flags, 0u);

    // Pins the size and both ends of the table, so adding a command means changing this number.
    EXPECT_EQ(form_command_table().size(), 39u);
    EXPECT_EQ(form_command_table().front().name, "barcode");
    EXPECT_EQ(form_command_table().back().name, "native");
    EXPECT_EQ(form_command_flags("svg"), 0x10040002u);
    EXPECT_EQ(form_command_flags("signature_data"), 0x26u);
}

TEST(CommandParser, ReadingHandsEachCommandItsInlineBytes)
{
    // The two lines after the command are 6 bytes each, which is exactly the 12 announced. The
    // next read therefore starts at the move command.
    std::string text = "text(12, \"x\")\nline1\nline2\nmove(1, 2)\n";
    char* cursor = text.data();
    char* end = text.data() + text.size();
    CFD command;
    ASSERT_EQ(KelReadCFD(cursor, command, end, "f", 1), 0u);
    EXPECT_EQ(command.inline_data, "line1\nline2\n");
    ASSERT_EQ(KelReadCFD(cursor, command, end, "f", 2), 0u);
    EXPECT_EQ(command.arguments[0], "move");
    EXPECT_EQ(cursor, end);
    // Nothing left is not an error here.
    EXPECT_EQ(KelReadCFD(cursor, command, end, "f", 3), 0u);
}

TEST(CommandParser, ReadingTagsErrorsWithFormAndLine)
{
    // The first command lacks its bracket; the second announces 40 bytes where 6 are left.
    const std::vector<std::string> bad {"move(1, 2", "text(40, \"x\")\nshort\n"};
    // Takes a copy of each text, since the reader wants a writable buffer.
    for (std::string text : bad) {
        SCOPED_TRACE(text);
        char* cursor = text.data();
        CFD command;
        const ErrorWord error = KelReadCFD(cursor, command, text.data() + text.size(), "inv", 7);
        EXPECT_EQ(KelErrNo(error), ERR_FORM_SYNTAX);
        EXPECT_EQ(KelErrLoc().text, "Form inv Line 7");
        EXPECT_EQ(cursor, text.data()) << "the cursor stays on a bad command";
    }
}

TEST(CommandParser, TheFormLineUnscramblesTheRest)
{
    const std::string plain = "form(\"4.81\")\nformtype(\"Invoice\", \"\")\n";
    std::string text = plain;
    // The form line itself has to stay readable, so scrambling starts after the first line end.
    const std::size_t body = text.find('\n') + 1;
    KelFormEncrypt(std::span<char>(text).subspan(body));
    // Makes sure there was something to undo; otherwise the comparison after the read would prove
    // nothing.
    ASSERT_NE(text, plain);
    char* cursor = text.data();
    CFD command;
    ASSERT_EQ(KelReadCFD(cursor, command, text.data() + text.size(), "f", 1), 0u);
    // The first read restored the whole rest of the buffer, not just the next command.
    EXPECT_EQ(text, plain);
    ASSERT_EQ(KelReadCFD(cursor, command, text.data() + text.size(), "f", 2), 0u);
    EXPECT_EQ(command.arguments[1], "\"Invoice\"");
}

// Looks at a single line without a full parse: a quoted first argument or a comment line announces
// nothing, while a missing closing bracket does not hide the count.
TEST(CommandParser, AnnouncedBytesOfALine)
{
    EXPECT_EQ(announced_inline_bytes("bitmap(120, \"logo\")\n"), 120);
    EXPECT_EQ(announced_inline_bytes("bitmap(\"logo\")\n"), 0);
    EXPECT_EQ(announced_inline_bytes("# text(5)\n"), 0);
    EXPECT_EQ(announced_inline_bytes("text(5"), 5);
}

} // namespace
