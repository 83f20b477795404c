/*
 * Checks the code KelVerify computes over a stream and a text, the verify line that puts this code
 * at the head of a sheaf file, and the letter scrambler for forms. Expected codes come from
 * code_of, which runs KelVerify on text alone, so most sheaf tests prove agreement with KelVerify,
 * not a fixed value. The fixtures on disk cover that side: they show whether files written earlier
 * can still be checked and read back.
 */
#include "api/forms/definition/verify.h"

#include "testing/temp_dir.h"

#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct VerifyFileCloser {
    // unique_ptr skips the closer for a null pointer, so a failed fopen is never passed to fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using VerifyFile = std::unique_ptr<std::FILE, VerifyFileCloser>;

// tmpfile opens in binary mode, so CR LF stays as written. The seek is also what C requires
// between writing and reading one stream.
VerifyFile temp_file_with(std::string_view contents)
{
    VerifyFile file(std::tmpfile());
    std::fwrite(contents.data(), 1, contents.size(), file.get());
    std::fflush(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    return file;
}

std::string whole(std::FILE* file)
{
    std::fseek(file, 0, SEEK_SET);
    std::string text;
    // c is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

std::string code_of(std::string_view text, int length = 0, int flags = 0)
{
    std::string code;
    EXPECT_EQ(KelVerify(nullptr, text, code, length, flags), 0u);
    return code;
}

TEST(Verify, LengthZeroMeansThirteenAndOutsideZeroToThirteenIsRefused)
{
    EXPECT_EQ(code_of("abc").size(), 13u);
    EXPECT_EQ(code_of("abc", 5).size(), 5u);
    EXPECT_EQ(code_of("abc", 13), code_of("abc"));
    for (const int length : {-1, 14}) {
        std::string code = "untouched";
        EXPECT_EQ(KelErrNo(KelVerify(nullptr, "abc", code, length, 0)), ERR_MISSING_ARGUMENT)
            << length;
        EXPECT_EQ(code, "untouched");
    }
}

TEST(Verify, LineEndsDoNotCount)
{
    const std::string code = code_of("first line\nsecond line\n");
    EXPECT_EQ(code_of("first line\r\nsecond line\r\n"), code);
    EXPECT_EQ(code_of("first line\n\n\nsecond line"), code);
    // Here a blank replaces the line feed, and blanks do count.
    EXPECT_NE(code_of("first line second line"), code);
    EXPECT_NE(code_of(""), code);
}

TEST(Verify, FlagsChooseTheKindOfCharacter)
{
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
    struct Case {
        int flags;
        bool (*test)(int);
    };
    // 2 gives lower-case letters, 4 digits, 0 characters from both kinds, and adding 32 turns
    // letters to upper case. With 2 and 4 together 2 wins, as the last check shows.
    const Case cases[] = {
        {2, [](int c) { return std::islower(c) != 0; }},
        {4, [](int c) { return std::isdigit(c) != 0; }},
        {2 + 32, [](int c) { return std::isupper(c) != 0; }},
        {4 + 32, [](int c) { return std::isdigit(c) != 0; }},
        {0, [](int c) { return std::islower(c) || std::isdigit(c); }},
    };
    for (const Case& item : cases) {
        for (const char c : code_of(text, 0, item.flags))
            EXPECT_TRUE(item.test(static_cast<unsigned char>(c))) << item.flags << " " << c;
    }
    EXPECT_EQ(code_of(text, 0, 2 + 4), code_of(text, 0, 2));
}

TEST(Verify, ReadsTheRestOfTheStreamThenTheTextAndSetsTheStreamBack)
{
    // Reading starts at the current position, so "skip|" is left out of the code, and position 5
    // is restored afterwards.
    VerifyFile file = temp_file_with("skip|stream part");
    std::fseek(file.get(), 5, SEEK_SET);
    std::string code;
    ASSERT_EQ(KelVerify(file.get(), " and text", code, 0, 0), 0u);
    EXPECT_EQ(code, code_of("stream part and text"));
    EXPECT_EQ(std::ftell(file.get()), 5);
}

TEST(SheafVerify, TheLineIsReservedFirstAndSignsTheBodyLast)
{
    VerifyFile file(std::tmpfile());
    // On an empty file this reserves the line: 7 bytes for "verify:", 13 for the code and 1 for
    // the line feed make 21. The body must start there; the second call then puts in the code that
    // covers it.
    ASSERT_EQ(KelSheafVerifyAdd(file.get()), 0u);
    EXPECT_EQ(std::ftell(file.get()), 21);
    EXPECT_EQ(KelSheafVerifyCheck(file.get()), 0u);

    const std::string body = "header:1:Statements\npage:1:C:form:data\n";
    std::fseek(file.get(), 21, SEEK_SET);
    std::fwrite(body.data(), 1, body.size(), file.get());
    ASSERT_EQ(KelSheafVerifyAdd(file.get()), 0u);
    EXPECT_EQ(std::ftell(file.get()), 21);
    EXPECT_EQ(whole(file.get()), "verify:" + code_of(body) + "\n" + body);
    // whole() leaves the stream at its end, so the check has to go back to the start itself.
    EXPECT_EQ(KelSheafVerifyCheck(file.get()), 0u);
}

TEST(SheafVerify, CheckRefusesAnythingButTheCodeOfTheBody)
{
    const std::string body = "header:1:Statements\npage:1:C:form:data\n";
    const std::string line = "verify:" + code_of(body);
    struct Case {
        const char* what;
        std::string file;
        bool passes;
    };
    // A CR may stand between the code and the line feed, a blank may not. CR LF in the body passes
    // because line ends are left out of the code.
    const Case cases[] = {
        {"as written", line + "\n" + body, true},
        {"carriage return after the code", line + "\r\n" + body, true},
        {"body with CR LF line ends", line + "\n" + "header:1:Statements\r\npage:1:C:form:data\r\n",
            true},
        {"blank after the code", line + " \n" + body, false},
        {"changed body", line + "\n" + "header:2:Statements\npage:1:C:form:data\n", false},
        {"no verify line", body, false},
        {"empty file", "", false},
    };
    for (const Case& item : cases) {
        VerifyFile file = temp_file_with(item.file);
        const ErrorWord result = KelSheafVerifyCheck(file.get());
        if (item.passes)
            EXPECT_EQ(result, 0u) << item.what;
        else
            EXPECT_EQ(KelErrNo(result), ERR_VERIFY) << item.what;
    }
}

TEST(SheafVerify, AFileSignedByOurWriterStillChecks)
{
    VerifyFile file(std::fopen(KELORA_FIXTURES "/verified.sheaf", "rb"));
    ASSERT_TRUE(file);
    EXPECT_EQ(KelSheafVerifyCheck(file.get()), 0u);
}

TEST(FormScrambler, ChangesOnlyLettersAndComesBackWhole)
{
    const std::string texts[] = {
        "",
        "12 + 34, (\"#\") \n\r\t.",
        "Mixed Case Letters stay Mixed",
        "caf\xe9 \x80\xff bytes",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    };
    for (const std::string& text : texts) {
        std::string scrambled = text;
        KelFormEncrypt(scrambled);
        ASSERT_EQ(scrambled.size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char before = text[i];
            const unsigned char after = scrambled[i];
            if (std::isupper(before))
                EXPECT_TRUE(std::isupper(after));
            else if (std::islower(before))
                EXPECT_TRUE(std::islower(after));
            else
                EXPECT_EQ(after, before);
        }
        std::string again = text;
        KelFormEncrypt(again);
        EXPECT_EQ(again, scrambled) << "every call starts afresh";
        KelFormDecrypt(scrambled);
        EXPECT_EQ(scrambled, text);
    }
    // A scrambler that changed nothing would pass the checks above, so one text has to come out
    // different.
    std::string letters = "abcdefghijklmnopqrstuvwxyz";
    KelFormEncrypt(letters);
    EXPECT_NE(letters, "abcdefghijklmnopqrstuvwxyz");
}

TEST(FormScrambler, AFormScrambledByOurWriterReadsBack)
{
    const std::string plain = read_file(KELORA_FIXTURES "/form_plain.txt");
    std::string stored = read_file(KELORA_FIXTURES "/form_scrambled.txt");
    // The first line stays readable and scrambling starts behind it. Without a line feed find
    // gives npos, body wraps round to 0 and the ASSERT stops the test.
    const std::size_t body = stored.find('\n') + 1;
    ASSERT_EQ(stored.substr(0, body), "form(\"4.81\")\n");
    KelFormDecrypt(std::span<char>(stored).subspan(body));
    EXPECT_EQ(stored, plain);

    std::string written = plain;
    // The same offset fits the plain text because both files begin with the same line.
    KelFormEncrypt(std::span<char>(written).subspan(body));
    EXPECT_EQ(written, read_file(KELORA_FIXTURES "/form_scrambled.txt"));
}

} // namespace
