/*
 * Pins down two text formats with small tables of input and expected output: the barcode answer,
 * whose groups are joined by bars, and the word list read from plain or merged lexicon files. No
 * engine is loaded; the functions are called directly.
 */
#include "platform/ocr/text/barcode_answer.h"
#include "platform/ocr/text/word_file.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(BarcodeAnswer, ValuesAreEscapedAndOnlyWholeGroupsFit)
{
    struct Escape {
        std::string value;
        std::string escaped;
    };
    // The percent sign is escaped itself, so a value that already reads "%2C" becomes "%252C" and
    // comes back unchanged.
    const Escape escapes[] = {
        {"KEL-0042", "KEL-0042"}, {"A,B|C", "A%2CB%7CC"}, {"50%", "50%25"}, {"%2C", "%252C"}, {"", ""}};
    for (const Escape& e : escapes) {
        EXPECT_EQ(escape_barcode_value(e.value), e.escaped);
        EXPECT_EQ(unescape_barcode_value(e.escaped), e.value);
    }
    // Lower-case hex is accepted, but "%41" stays as it is, as does a lone percent sign at the
    // end.
    EXPECT_EQ(unescape_barcode_value("%2c%7c%41%"), ",|%41%");

    const std::vector<FoundBarcode> found = {
        {"A,B|C", 1, 2, 3, 4, "CODE-128"}, {"KEL-0042", 10, 20, 110, 60, "CODE-128"}, {"tail", 5, 5, 9, 9, "EAN|13"}};
    // A bar in the type is dropped rather than escaped: "EAN|13" comes out as "EAN13".
    EXPECT_EQ(barcode_answer(found, 1024), "A%2CB%7CC|1|2|3|4|CODE-128|KEL-0042|10|20|110|60|CODE-128|tail|5|5|9|9|EAN13");
    const std::string first = "A%2CB%7CC|1|2|3|4|CODE-128";
    // size - 1 bytes at most, never half a group.
    EXPECT_EQ(barcode_answer(found, first.size() + 1), first);
    // The first group has 26 characters: size 27 holds it with its terminator, 26 holds nothing.
    EXPECT_EQ(barcode_answer(found, first.size()), "");
    EXPECT_EQ(barcode_answer(found, 0), "");
    // A value containing a zero byte loses its whole group, while the next one is still written.
    const std::vector<FoundBarcode> with_nul = {{std::string("a\0b", 3), 0, 0, 1, 1, "QR-Code"}, found[1]};
    EXPECT_EQ(barcode_answer(with_nul, 1024), "KEL-0042|10|20|110|60|CODE-128");
}

TEST(WordFile, WordsOfPlainAndMergedLexiconFiles)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
    };
    // Words keep the order of first appearance. The length limit is 64 bytes: 64 v's stay, 65 w's
    // go. A bad byte drops the whole word, as with "bad\x01".
    const Case cases[] = {
        {"white space separates", "alpha beta\n\tgamma  delta\r\n", {"alpha", "beta", "gamma", "delta"}},
        {"merged lexicon lines give their word", "Qzxwv\t1\nInvoice\t12\n", {"Qzxwv", "Invoice"}},
        {"a line with more than one word is plain", "two words\t3\n", {"two", "words", "3"}},
        {"each word once", "a b a\na\t2\n", {"a", "b"}},
        {"control characters and broken UTF-8 dropped",
            std::string("ok bad\x01 caf\xc3\xa9 \xc3 \xe0\x80\x80 ") + std::string(65, 'w') + " " + std::string(64, 'v'),
            {"ok", "caf\xc3\xa9", std::string(64, 'v')}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(read_word_file(in), c.words) << c.name;
    }
}

} // namespace
