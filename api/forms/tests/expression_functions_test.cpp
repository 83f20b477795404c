/*
 * Evaluates expressions as text, number or condition and checks both the value and the count of
 * errors, since a faulty expression can still give a value. Plain functions are covered by tables
 * of cases. Others depend on their surroundings, so those tests first set up the environment,
 * lookup tables, render counters, files or an open stream, or install engine and server services.
 * Without a service the functions fall back to a default, and under restricted access they answer
 * as if the outside were not there.
 */
#include "api/forms/model/lookup_tables.h"
#include "api/forms/tests/expression_test_support.h"

#include "testing/temp_dir.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Holds bare pointers, so a text built on the spot has to live until the cases have run.
// Temporaries written inside the call do, because they last to the end of the full expression.
struct TextCase {
    const char* text;
    const char* value;
    int errors;
};

struct NumberCase {
    const char* text;
    double value;
    int errors;
};

class ExpressionFunctions : public ExpressionTest {
protected:
    void expect_texts(std::initializer_list<TextCase> cases)
    {
        for (const auto& c : cases) {
            // The expression is attached to each message, since a failing case does not stop the
            // ones after it.
            const auto result = text(c.text);
            EXPECT_EQ(result.value, c.value) << c.text;
            EXPECT_EQ(result.errors, c.errors) << c.text;
        }
    }
    void expect_numbers(std::initializer_list<NumberCase> cases)
    {
        for (const auto& c : cases) {
            const auto result = number(c.text);
            // Compares with a tolerance of a few units in the last place, because results such as
            // 2.3 have no exact binary form.
            EXPECT_DOUBLE_EQ(result.value, c.value) << c.text;
            EXPECT_EQ(result.errors, c.errors) << c.text;
        }
    }
};

// Positions count from 1, and a start outside the text gives an empty result. The second argument
// of ltrim is a set of characters, so "xyxab" loses x, y and x. An empty separator makes word
// return the whole text. In the lower case with mod, mod(1, 0) gives 0 and an error, chr(67) adds
// a C, and "ABC" then stays in capitals. A missing comma or bracket costs one error but keeps the
// value.
TEST_F(ExpressionFunctions, TextFunctionsCutAndSearchTexts)
{
    // clang-format off
    expect_texts({
        {"mid(\"abcdef\", 3, 2)", "cd", 0},
        {"mid(\"abc\", 2, 10)", "bc", 0},
        {"mid(\"abc\", 0, 2)", "", 0},
        {"mid(\"abc\", 4, 1)", "", 0},
        {"left(\"abc\", 2)", "ab", 0},
        {"left(\"abc\", 10)", "abc", 0},
        {"left(\"abc\", -1)", "", 0},
        {"right(\"abc\", 2)", "bc", 0},
        {"right(\"abc\", 10)", "abc", 0},
        {"word(\"a, b ,c\", \",\", 2)", "b", 0},
        {"word(\"a, b ,c\", \",;\", 3)", "c", 0},
        {"word(\"a, b ,c\", \",\", 4)", "", 0},
        {"word(\" a b \", \"\", 2)", " a b ", 0},
        {"trim(\"  a b  \")", "a b", 0},
        {"ltrim(\"xyxab\", \"xy\")", "ab", 0},
        {"lower(\"AbC\")", "abc", 0},
        {"upper(\"AbC\")", "ABC", 0},
        {"lower(\"AB\" + chr(mod(1, 0) + 67))", "ABC", 1}, // unchanged after an error
        {"name(\"mARY o'NEIL-smith\")", "Mary O'Neil-Smith", 0},
        {"name(\"  two  words\")", "  Two  Words", 0},
        {"chr(65) + chr(66)", "AB", 0},
        {"chr(0)", "", 0},
        {"mid(\"abc\" 2, 1)", "b", 1}, // missing ","
        {"left(\"abc\", 2", "ab", 1}, // missing ")"
    });
    // clang-format on
}

// instr counts from 1 and gives 0 for not found. mod takes the sign of its first argument, and the
// smallest 32-bit number with -1 is covered because that division overflows in C++. Halves round
// away from zero: 2.25 gives 2.3 and 1234.5 gives 1235, where rounding to even would give 2.2 and
// 1234. val evaluates its text, so "1 2" gives 1 and an error for what is left over.
TEST_F(ExpressionFunctions, NumberFunctionsMeasureTexts)
{
    // clang-format off
    expect_numbers({
        {"instr(\"abcabc\", \"ca\")", 3, 0},
        {"instr(\"abc\", \"x\")", 0, 0},
        {"count_word(\"to be or not to be\", \"be\")", 2, 0},
        {"count_word(\"abe be\", \"be\")", 1, 0},
        {"count_word(\"abc\", \"\")", 0, 0},
        {"len(\"abcd\") * 2", 8, 0},
        {"mod(7, -3)", 1, 0},
        {"mod(-7, 3)", -1, 0},
        {"mod(5, 0)", 0, 1},
        {"mod(-2147483648, -1)", 0, 0},
        {"round(2.25, 1)", 2.3, 0},
        {"round(1234.5, 0)", 1235, 0},
        {"val(\"  1 + 2\")", 3, 0},
        {"val(\"\")", 0, 0},
        {"val(\"   \")", 0, 0},
        {"val(\"1 2\")", 1, 1},
        {"eval(\"2 * 3\")", 6, 0},
        {"eval(\"\")", 0, 0},
    });
    // clang-format on
}

// The first case builds a quoted text with chr(34), so that eval is handed a complete call of
// lower.
TEST_F(ExpressionFunctions, EvalAsATextFunction)
{
    // clang-format off
    expect_texts({
        {"eval(\"lower(\" + chr(34) + \"AB\" + chr(34) + \")\")", "ab", 0},
        {"eval()", "", 0},
        {"eval(\"\")", "", 0},
        {"eval(\"0000000000001\")", "", 0},
        {"eval(\"12\")", "", 2}, // digits are no text; and are left over
    });
    // clang-format on
}

// An amount of one takes the unit without its final S. Number words are in capitals, while units
// keep the case they were given. Without a second unit the fraction is dropped, so -0.5 becomes
// ZERO, and NEGATIVE is left out as well.
TEST_F(ExpressionFunctions, MoneySpellsAmountsWithUnits)
{
    // clang-format off
    expect_texts({
        {"money(1.01, \"DOLLARS\", \"CENTS\")", "ONE DOLLAR AND ONE CENT", 0},
        {"money(2.50, \"Dollars\", \"Cents\")", "TWO Dollars AND FIFTY Cents", 0},
        {"money(0)", "ZERO", 0},
        {"money(-12)", "NEGATIVE TWELVE", 0},
        {"money(-0.5, \"EUROS\")", "ZERO EUROS", 0},
        {"money(1, \"POUNDS\", \"\")", "ONE POUND", 0},
        {"money(1234567.89)", "ONE MILLION TWO HUNDRED THIRTY FOUR THOUSAND FIVE HUNDRED SIXTY SEVEN",
            0},
        {"money(1", "ONE", 1},
    });
    // clang-format on
}

// Takes the number as text, so it may be longer than 32 bits hold. The twelve nines leave 0 with
// 37, because 999 is 27 times 37. An empty text counts as 0, and a zero divisor gives an empty
// text and an error.
TEST_F(ExpressionFunctions, ModsSumsGroupsOfThreeDigits)
{
    // clang-format off
    expect_texts({
        {"mods(\"1234567\", 7)", "5", 0},
        {"mods(\"1234567\", 11)", std::to_string(1234567 % 11).c_str(), 0},
        {"mods(\"999999999999\", 37)", std::to_string(999999999999LL % 37).c_str(), 0},
        {"mods(\"12\", 10)", "2", 0},
        {"mods(\"\", 7)", "0", 0},
        {"mods(\"123\", 0)", "", 1},
    });
    // clang-format on
}

// The optional fourth argument replaces a zero number, a blank text or a zero time. Unused digit
// places are filled with blanks, hence the space before 1,234.50. Dates are day offsets from the
// fixed today, so 0 is 15 January and eval of 1 + 1 is the 17th. Times are seconds, so 3600 prints
// as 01:00.
TEST_F(ExpressionFunctions, FormatWritesValuesThroughPictures)
{
    // clang-format off
    expect_texts({
        {"format(\"N\", \"###\", 0, \"none\")", "none", 0},
        {"format(\"N\", \"##,###.##\", 1234.5)", " 1,234.50", 0},
        {"format(\"C\", \"XXX-XX\", \"abcde\")", "abc-de", 0},
        {"format(\"C\", \"XXX\", \"  \", \"blank\")", "blank", 0},
        {"format(\"D\", \"MM/DD/YYYY\", 0)", "01/15/2024", 0},
        {"format(\"D\", \"MM/DD/YYYY\", eval(\"1 + 1\"))", "01/17/2024", 0},
        {"format(\"T\", \"HH:MM\", 3600)", "01:00", 0},
        {"format(\"T\", \"HH:MM\", 0, \"-\")", "-", 0},
        {"format(\"NN\", \"#\", \"x\")", "", 1},
        {"format(\"C\", \"X\x80X\", \"ab\")", "a", 0}, // a NUL the picture makes ends the text
    });
    // clang-format on
}

// F goes to the first and L to the last day of the month reached: 16 days remain in January and
// February 2024 has 29, which makes 45. The last case starts at day 16, 31 January, and goes back
// to 1 January, 14 days before today.
TEST_F(ExpressionFunctions, DatesCountDaysFromToday)
{
    // Today is 15 January 2024: the first of next month is 17 days away.
    // clang-format off
    expect_numbers({
        {"add_months(0, 1, \"F\")", 17, 0},
        {"add_months(0, 1, \"L\")", 45, 0},
        {"add_months(0, 1, \"\")", 31, 0},
        {"add_months(16, 0, \"F\")", -14, 0},
    });
    // clang-format on
}

// An unset variable gives the word NULL as text and not an empty one.
TEST_F(ExpressionFunctions, GetenvReadsTheEnvironmentOrSaysNull)
{
    zun_putenv("EXPR_TEST_NAME=value");
    // clang-format off
    expect_texts({
        {"getenv(\"EXPR_TEST_NAME\")", "value", 0},
        {"getenv(\"EXPR_TEST_UNSET_NAME\")", "NULL", 0},
    });
    // clang-format on
}

TEST_F(ExpressionFunctions, TablesAnswerLookups)
{
    // Entries belong to the form and are filed under a table name and a key.
    KelCfsTableEntrySet(form.get(), "states", "OH", "Ohio");
    KelCfsTableEntrySet(form.get(), "bits", "0", "A");
    // The keys of bits are positions counted from 0. YNYY has Y at 0, 2 and 3; the first two give
    // A and C, and 3 has no entry and adds nothing.
    KelCfsTableEntrySet(form.get(), "bits", "2", "C");
    // clang-format off
    expect_texts({
        {"lookup(\"states\", \"OH\", \"?\")", "Ohio", 0},
        {"lookup(\"states\", \"XX\", \"?\")", "?", 0},
        {"replace(\"states\", \"OH and OH\")", "Ohio and Ohio", 0},
        {"bitlookup(\"bits\", \"YNYY\", \"Y\")", "AC", 0},
    });
    // clang-format on
}

TEST_F(ExpressionFunctions, CountersComeFromTheRender)
{
    // A reference into the form, so later changes reach the next evaluation. Nearly all values
    // differ, so a function that reads the wrong counter is noticed.
    RenderCounters& counters = form->render.counters;
    counters.insert_number = 2;
    counters.page_layout = 3;
    // Kept in thousandths, so detail_pos() answers 2.5.
    counters.detail_position = 2500;
    counters.page_in_document = 4;
    counters.pages_in_document = 9;
    counters.batch_page = 5;
    counters.batch_document = 6;
    counters.physical_page = 7;
    counters.physical_pages = 10;
    counters.simplex_page = 8;
    counters.simplex_pages = 11;
    counters.insert_page = 1;
    counters.insert_pages = 12;
    counters.column = 2;
    form->render.autorepeat = true;
    // clang-format off
    expect_numbers({
        {"insert_no()", 2, 0},
        {"page_layout()", 3, 0},
        {"detail_pos()", 2.5, 0},
        {"page()", 4, 0},
        {"pages()", 9, 0},
        {"batch_page()", 5, 0},
        {"batch_document()", 6, 0},
        {"physical_page()", 7, 0},
        {"physical_pages()", 10, 0},
        {"simplex_page()", 8, 0},
        {"simplex_pages()", 11, 0},
        {"insert_page()", 1, 0},
        {"insert_pages()", 12, 0},
        {"autorepeat()", 1, 0},
        {"column()", 2, 0},
        {"pages(", 0, 1},
    });
    // clang-format on
    form->render.page_title = "INVOICE";
    // With a picture, page() works as a text function; an empty picture writes the bare number.
    form->render.title_list = "INVOICE CREDIT";
    // clang-format off
    expect_texts({
        {"page(\"\")", "4", 0},
        {"page(\"##\")", " 4", 0},
        {"pages(\"\")", "9", 0},
        {"page_code()", "INVOICE", 0},
        {"page_codes()", "INVOICE CREDIT", 0},
    });
    // clang-format on
    counters.side_counter = 1;
    // A side counter of 1 is not a front side.
    EXPECT_EQ(condition("is_front_side()").value, 0);
}

// pages() may have to render ahead to learn the total, and that render evaluates expressions with
// the same evaluator. The outer expression has to go on afterwards as if nothing had happened.
TEST_F(ExpressionFunctions, CountingAheadKeepsTheEvaluatorState)
{
    // Static, so the lambda can count without capturing anything.
    static int passes = 0;
    passes = 0;
    FormEngineServices services;
    services.count_ahead = [](KelForm& counted) {
        ++passes;
        // Counting renders, so it evaluates texts of its own meanwhile.
        KelParseInit("1 +", &counted);
        // Leaves the inner evaluation in an error on purpose; it must not show up in the outer
        // one.
        KelParseNum();
        counted.render.counters.pages_in_document = 3;
        counted.render.counters.physical_pages = 2;
        counted.render.title_list = "A B C";
        return 3;
    };
    expression_set_engine_services(&services);
    // Kept in a variable because the position is asked for with the same pointer later.
    const char* expression = "pages() + physical_pages() * 10";
    KelParseInit(expression, form.get());
    // 3 pages plus 2 physical pages times 10.
    EXPECT_EQ(KelParseNum(), 23);
    EXPECT_EQ(KelParseError(), 0);
    // The whole expression is 31 characters long, so the outer parse got back to its own text and
    // reached the end.
    EXPECT_EQ(KelParseStrPos(expression), 31);
    // Each of the two functions asked for its own count.
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(text("page_codes()").value, "A B C");

    // After an error the render is not asked.
    passes = 0;
    // The unknown x comes first, so the error is already there when pages() is reached.
    EXPECT_GT(number("x + pages()").errors, 0);
    EXPECT_EQ(passes, 0);
}

// A missing file has size 0 without an error, so size alone does not tell it from an empty file;
// exist does, and it accepts folders too.
TEST_F(ExpressionFunctions, FilesAreProbedByPath)
{
    TempDir dir;
    const std::string path = dir.str("probe.txt");
    write_file(path, "12345");
    // clang-format off
    expect_numbers({
        {("file_size(\"" + path + "\")").c_str(), 5, 0},
        {"file_size(\"/no/such/file\")", 0, 0},
    });
    // clang-format on
    EXPECT_EQ(condition("exist(\"" + path + "\")").value, 1);
    EXPECT_EQ(condition("exist(\"" + dir.str() + "\")").value, 1);
    EXPECT_EQ(condition("exist(\"/no/such/file\")").value, 0);
    EXPECT_GE(number("megs_free(\"" + dir.str() + "\")").value, 0);
}

TEST_F(ExpressionFunctions, LookupfidAsksTheServerOrGivesTheDefault)
{
    // No server is installed yet, so the sixth argument is the answer.
    EXPECT_EQ(text("lookupfid(\"a\", \"b\", \"c\", \"d\", \"e\", \"none\")").value, "none");
    // Static for the same reason as a lambda without captures: it is the one place where the call
    // can leave its arguments.
    static std::array<std::string, 5> asked;
    FormServerServices server;
    server.find_folder_id
        = [](const std::array<std::string, 5>& texts) -> std::optional<std::string> {
        asked = texts;
        return texts[0] == "a" ? std::optional<std::string>("F0042") : std::nullopt;
    };
    expression_set_server_services(&server);
    EXPECT_EQ(text("lookupfid(\"a\", \"b\", \"c\", \"d\", \"e\", \"none\")").value, "F0042");
    EXPECT_EQ(asked, (std::array<std::string, 5> {"a", "b", "c", "d", "e"}));
    // The server is asked but knows no such folder, which leads to the same default.
    EXPECT_EQ(text("lookupfid(\"x\", \"b\", \"c\", \"d\", \"e\", \"none\")").value, "none");
}

// Everything the functions could reach is really there: file, variables and server. The denied
// answers therefore come from the restriction and not from missing data.
TEST_F(ExpressionFunctions, RestrictedEvaluationReachesNothingOutside)
{
    TempDir dir;
    const std::string path = dir.str("probe.txt");
    write_file(path, "12345");
    zun_putenv("EXPR_TEST_SECRET=hidden");
    zun_putenv("OUTPUT_FORMAT=pdf");
    FormServerServices server;
    server.find_folder_id
        = [](const std::array<std::string, 5>&) -> std::optional<std::string> { return "F1"; };
    expression_set_server_services(&server);

    // Stays in force until the end of the test body.
    ScopedExpressionAccess restricted(ExpressionAccess::none);
    EXPECT_EQ(text("getenv(\"EXPR_TEST_SECRET\")").value, "NULL");
    // A bare name reads the environment as well, but answers with an empty text where getenv says
    // NULL.
    EXPECT_EQ(text("EXPR_TEST_SECRET").value, "");
    // This name stays readable under the restriction.
    EXPECT_EQ(text("OUTPUT_FORMAT").value, "pdf");
    EXPECT_EQ(condition("exist(\"" + path + "\")").value, 0);
    EXPECT_EQ(number("file_size(\"" + path + "\")").value, 0);
    // -1 marks an unknown amount and differs from a full disk, which would be 0.
    EXPECT_EQ(number("megs_free(\"" + dir.str() + "\")").value, -1);
    EXPECT_EQ(text("lookupfid(\"a\", \"b\", \"c\", \"d\", \"e\", \"none\")").value, "none");
    {
        // A nested scope cannot widen what the outer one took away.
        ScopedExpressionAccess wider(ExpressionAccess::all);
        EXPECT_EQ(text("getenv(\"EXPR_TEST_SECRET\")").value, "NULL");
    }
}

TEST_F(ExpressionFunctions, WrapGoesThroughTheTextMetrics)
{
    // Without text metrics the text comes back unwrapped.
    EXPECT_EQ(text("wrap(1.0, \"\", \"aaa bbb\")").value, "aaa bbb");
    FormEngineServices services;
    services.text_wrap
        = [](KelForm*, double width, std::string_view mode, std::string_view wrapped) {
              // Writes the arguments into the result, so one comparison shows that width, mode and
              // text arrive in their proper places; 1.5 times 10 appears as 15.
              return std::string(wrapped) + "|" + std::to_string(static_cast<int>(width * 10)) + "|"
                  + std::string(mode);
          };
    expression_set_engine_services(&services);
    EXPECT_EQ(text("wrap(1.5, \"justify\", \"t\")").value, "t|15|justify");
}

// A back end that does nothing; file() just needs one to be set.
int ignore_command(KelForm*, const CFD*)
{
    return 0;
}

TEST_F(ExpressionFunctions, FileCopiesThePagesInlineImageOnce)
{
    TempDir dir;
    // Sends the file that file() makes into the test's own folder.
    ASSERT_EQ(zun_putenv("KELTMP=" + dir.str()), 0);
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fputs("headerIMAGEBYTEStrailer", stream);
    // Parks the stream at an odd place, to check later that the copy puts it back.
    std::fseek(stream, 3, SEEK_SET);
    form->stream = stream;
    form->current_page = std::make_unique<PageRecord>();
    // The word header is 6 bytes long and the image after it 10, so the trailer must stay out of
    // the copy.
    form->current_page->image_data_offset = 6;
    form->current_page->image_data_length = 10;

    // Without a back end there is nothing to hand the file to.
    EXPECT_EQ(text("file()").value, "");

    form->render_callback = &ignore_command;
    const auto made = text("file()");
    ASSERT_EQ(made.errors, 0);
    ASSERT_FALSE(made.value.empty());
    EXPECT_EQ(read_file(made.value), "IMAGEBYTES");
    EXPECT_EQ(std::ftell(stream), 3);
    // The second call gives the same path, as the page remembers the file it made.
    EXPECT_EQ(text("file()").value, made.value);

    form->current_page.reset(); // removes the page's file
    EXPECT_FALSE(std::filesystem::exists(made.value));
    // The form outlives this body, so it must let go of the stream before the stream is closed.
    form->stream = nullptr;
    std::fclose(stream);
}

} // namespace
