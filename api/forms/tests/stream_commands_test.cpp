/*
 * These tests check how special commands in a data stream take the bytes that follow their line.
 * Each test loads a text, which puts the stream just behind its first line and parses that line,
 * then passes the command to SpecialCFD. The outcome shows in the form, in the command's inline
 * data and in the stream position. Reading the rest of the stream is how a test sees that
 * position, and it uses the stream up.
 */
#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/definition/stream_commands.h"
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

class StreamCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        form.reset(opened);
    }
    void TearDown() override
    {
        if (stream)
            std::fclose(stream);
    }

    // Puts the text in the stream and stands the stream just behind its first line, as the
    // data-stream reader leaves it; returns that line parsed.
    CFD load(const std::string& text)
    {
        // A test may load several texts; the fixture owns the stream and closes the previous one
        // first.
        if (stream)
            std::fclose(stream);
        stream = std::tmpfile();
        EXPECT_NE(stream, nullptr);
        form->stream = stream;
        // The line is parsed from this member and not from the argument, so its text outlives the
        // call.
        stream_text = text;
        std::fwrite(text.data(), 1, text.size(), stream);
        // The text must hold a line feed: without one, npos + 1 wraps to 0 and the first line is
        // empty.
        const std::size_t line_end = text.find('\n') + 1;
        // Besides setting the position, the seek is required by the C library between writing a
        // stream and reading it.
        std::fseek(stream, static_cast<long>(line_end), SEEK_SET);
        CFD command;
        EXPECT_EQ(KelParseCFD(std::string_view(stream_text).substr(0, line_end), command), 0u);
        return command;
    }

    std::string rest() const
    {
        std::string text;
        for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
            text.push_back(static_cast<char>(c));
        return text;
    }

    KelFormPtr form;
    std::FILE* stream = nullptr;
    std::string stream_text;
};

TEST_F(StreamCommands, AFileCommandMakesItsBytesTheInlineFile)
{
    CFD command = load("file(5)\nABCDEnext(1)\n");
    // The old length must be replaced by the command's count. "file(5)" and its line feed take 8
    // bytes, so the file's data starts at offset 8.
    form->inline_file.length = 99;
    ASSERT_EQ(SpecialCFD(form.get(), command, false), 0u);
    EXPECT_EQ(form->inline_file.length, 5);
    EXPECT_EQ(form->inline_file.stream_offset, 8);
    EXPECT_EQ(rest(), "next(1)\n");

    // With more than one argument the previous inline file is only dropped.
    CFD two = load("file(5, x)\nABCDE");
    ASSERT_EQ(SpecialCFD(form.get(), two, false), 0u);
    EXPECT_EQ(form->inline_file.length, 0);
}

TEST_F(StreamCommands, SignatureDataIsQueuedWithItsDate)
{
    CFD command = load("signature_data(3, 2020-01-02)\nxyzmore\n");
    ASSERT_EQ(SpecialCFD(form.get(), command, false), 0u);
    ASSERT_EQ(form->signature_data.size(), 1u);
    EXPECT_EQ(form->signature_data[0].byte_count, 3);
    // The command line is 30 bytes long with its line feed, so the three signature bytes start
    // there. They are recorded by place and count, and the stream moves past them.
    EXPECT_EQ(form->signature_data[0].stream_offset, 30);
    EXPECT_EQ(form->signature_data[0].date, "2020-01-02");
    EXPECT_EQ(rest(), "more\n");
}

TEST_F(StreamCommands, EvaluatedArgumentsOfTheStreamSeeNothingOutside)
{
    zun_putenv("KEL_STREAM_SECRET=hidden");
    // With evaluation switched on, the second argument is worked out as an expression. The
    // variable is set, yet getenv gives NULL, and "++" joins the parts with a space.
    CFD command = load("signature_data(3, \"2020\" ++ getenv(\"KEL_STREAM_SECRET\"))\nxyz");
    ASSERT_EQ(SpecialCFD(form.get(), command, true), 0u);
    ASSERT_EQ(form->signature_data.size(), 1u);
    EXPECT_EQ(form->signature_data[0].date, "2020 NULL");
    env_overlay_reset();
}

TEST_F(StreamCommands, OtherCommandsReadTheirBytesFromTheStream)
{
    CFD command = load("text(4, \"x\")\nwxyzrest");
    ASSERT_EQ(SpecialCFD(form.get(), command, false), 0u);
    // The first argument is the byte count; the four bytes go into the command itself and the
    // stream stops right behind them.
    EXPECT_EQ(command.inline_data, "wxyz");
    EXPECT_EQ(rest(), "rest");

    // A stream that ends early gives what it has, and no more memory than that.
    CFD longer = load("data(2000000000, 1, G)\nabc");
    ASSERT_EQ(SpecialCFD(form.get(), longer, false), 0u);
    EXPECT_EQ(longer.inline_data, "abc");
}

TEST_F(StreamCommands, VerifyComparesTheCodeOfTheRestOfTheStream)
{
    const std::string body = "text(\"signed\")\n";
    std::FILE* scratch = std::tmpfile();
    std::fwrite(body.data(), 1, body.size(), scratch);
    // The scratch stream must go back to its start, or the code would be worked out over nothing.
    std::rewind(scratch);
    std::string code;
    ASSERT_EQ(KelVerify(scratch, {}, code, 0, 0), 0u);
    std::fclose(scratch);

    // The code covers what follows the verify line and not that line, so it can be computed from
    // the body alone.
    CFD good = load("verify(" + code + ")\n" + body);
    ASSERT_EQ(SpecialCFD(form.get(), good, false), 0u);
    EXPECT_TRUE(form->verified);
    EXPECT_EQ(rest(), body) << "verifying does not move the stream";

    // A wrong code is not an error: the call succeeds and clears the flag that the good code had
    // set.
    CFD bad = load("verify(0000000000000)\n" + body);
    ASSERT_EQ(SpecialCFD(form.get(), bad, false), 0u);
    EXPECT_FALSE(form->verified);

    EXPECT_EQ(KelErrNo(SpecialCFD(nullptr, bad, false)), ERR_MISSING_ARGUMENT);
}

} // namespace
