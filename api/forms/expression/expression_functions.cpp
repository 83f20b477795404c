// The built-in functions of the expression language, in three families by the value they
// give: conditions, numbers and texts. A function is called with its keyword (opening
// parenthesis included) passed; it reads its own arguments and closing parenthesis, and a
// missing "," or ")" counts one error while evaluation goes on.
#include "api/core/wire/column_types.h"
#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/services/field_convert.h"
#include "api/core/services/temp_name.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_parser.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/expression/form_variables.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "base/env_overlay.h"
#include "base/files.h"
#include "base/number_words.h"
#include "base/paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace expression_detail {

namespace {

// ---- Shared pieces --------------------------------------------------------------------------

std::string text_then_close(ExpressionParser& parser)
{
    // The value comes back even when close() counts an error, so callers go on with whatever was
    // read and the error count alone tells that it is not valid.
    std::string value = parser.text();
    parser.close();
    return value;
}

// Callers put what this returns into a variable before they read the next argument. Each read
// moves the shared parse position, and C++ leaves open in which order the arguments of one call
// are evaluated, so two reads within one call could swap.
std::string text_then_comma(ExpressionParser& parser)
{
    std::string value = parser.text();
    parser.comma();
    return value;
}

// Points into the form itself, so values read through it after a count ahead are the current ones.
// Null when the evaluation has no form; callers must test for that.
const RenderCounters* counters(ExpressionParser& parser)
{
    return parser.form() ? &parser.form()->render.counters : nullptr;
}

// A counter of the render, read after the closing parenthesis.
double counter_value(ExpressionParser& parser, std::int32_t RenderCounters::*member)
{
    // The parenthesis is passed first, also when there is no form, so that the parse position is
    // right whatever is returned. The member pointer lets one body serve the plain counter
    // functions; without a form they give 0.
    parser.close();
    const RenderCounters* render = counters(parser);
    return render ? render->*member : 0;
}

// Counts the current document ahead; the evaluator's state is kept aside meanwhile, since
// counting renders and so evaluates other texts. Returns the pages in the document.
int count_ahead(KelForm& form)
{
    // The hook is optional. Without it the page count already stored in the form is the answer,
    // and nothing is rendered.
    const auto count = expression_engine_services().count_ahead;
    if (!count)
        return form.render.counters.pages_in_document;
    // Must be made before the call and live until it has returned: its destructor puts the outer
    // text, position and error count back, and the caller's parser goes on from there.
    SavedParseState saved;
    return count(form);
}

// Functions that ask the render: they count an error instead when the closing parenthesis
// is missing or an error was already counted.
bool may_ask_render(ExpressionParser& parser)
{
    // A failed close() has already counted its error, so this way out adds none.
    if (!parser.close())
        return false;
    // Asking after an earlier error costs one more counted error, so the count can be higher than
    // the number of mistakes in the text. A missing form, tested last, gives false without an
    // error.
    if (parser.errors() != 0) {
        parser.count_error();
        return false;
    }
    return parser.form() != nullptr;
}

// For totals other than the document's page count. The return value of count_ahead is dropped
// here, and the wanted member is read from the form's counters after the count, not before it.
double counted_ahead(ExpressionParser& parser, std::int32_t RenderCounters::*member)
{
    if (!may_ask_render(parser))
        return 0;
    count_ahead(*parser.form());
    return parser.form()->render.counters.*member;
}

// The path is taken by value because fix_dir_slash works in place; the caller's text stays as it
// was.
std::string native_file_path(std::string path)
{
    fix_dir_slash(path);
    return path;
}

// Cuts blanks only, so tabs and line ends stay. The result is a view into the argument and must
// not outlive the text behind it. In the last line a non-blank character is known to exist, so
// find_last_not_of cannot fail: for "  ab " first is 2, the last is 3, and the length is 2.
std::string_view trim_blanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A view of the value's own memory, not a copy: the value must live until the call that takes the
// bytes has returned. The length handed to s_getraw next to it must match the type, 8 for a double
// and 4 for a 32-bit value.
template <class Value> std::span<const std::byte> raw_bytes(const Value& value)
{
    return std::as_bytes(std::span(&value, 1));
}

// A number through a display picture ("#" when the picture is empty); nullopt when the
// picture does not take it.
std::optional<std::string> picture_number(double value, std::string_view picture)
{
    std::string shown;
    if (!s_getraw(shown, picture.empty() ? "#" : picture, raw_bytes(value), 8, COLUMN_DOUBLE))
        return std::nullopt;
    return shown;
}

// ---- Condition functions --------------------------------------------------------------------

int condition_eval(ExpressionParser& parser)
{
    // The argument is evaluated twice: first as a text, then that text as a condition of its own.
    // An empty text is false and counts no error.
    const std::string text = text_then_close(parser);
    if (text.empty())
        return 0;
    return parser.nested_condition(text);
}

int condition_is_front_side(ExpressionParser& parser)
{
    parser.close();
    const RenderCounters* render = counters(parser);
    // Even counts are front sides, so a render that has not counted a side yet (0) is on the
    // front. Without a form the answer is 1 as well.
    return !render || render->side_counter % 2 == 0;
}

int condition_exist(ExpressionParser& parser)
{
    // The argument is read before the access check, so a refused call still leaves the parse
    // position behind its closing parenthesis.
    const std::string path = native_file_path(text_then_close(parser));
    if (!expression_may(ExpressionAccess::files))
        return 0;
    // An error counted anywhere earlier in the expression also makes this 0, since the path may
    // then be a wrong one.
    return getfiletype(path) != file_kind::missing && parser.errors() == 0;
}

// ---- Number functions -----------------------------------------------------------------------

double number_instr(ExpressionParser& parser)
{
    const std::string haystack = text_then_comma(parser);
    const std::string needle = text_then_close(parser);
    // Positions count from 1 so that 0 can mean "not found": the "C" in "ABC" gives 3. An empty
    // needle is found at the start and gives 1.
    const auto found = haystack.find(needle);
    return found == std::string::npos ? 0 : static_cast<double>(found + 1);
}

double number_count_word(ExpressionParser& parser)
{
    const std::string text = text_then_comma(parser);
    const std::string word = text_then_close(parser);
    // An empty word would match at every position, so it is answered here.
    if (word.empty())
        return 0;
    int count = 0;
    // The search goes on one character after the last hit, not after its end, so hits may share
    // characters: "a a" is counted twice in "a a a", at 0 and at 2.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        // A hit counts when it is bounded by blanks or by the ends of the text. Other characters
        // do not bound a word: "cat" is not counted in "cat, dog".
        const bool begins = at == 0 || text[at - 1] == ' ';
        const bool ends = end == text.size() || text[end] == ' ';
        if (begins && ends)
            ++count;
    }
    return count;
}

double number_file_size(ExpressionParser& parser)
{
    const std::string path = native_file_path(text_then_close(parser));
    // Both cases give 0, the same as an empty file, and a refused access counts no error.
    if (parser.errors() != 0 || !expression_may(ExpressionAccess::files))
        return 0;
    return static_cast<double>(getfilesize(path));
}

double number_megs_free(ExpressionParser& parser)
{
    const std::string path = native_file_path(text_then_close(parser));
    if (parser.errors() != 0)
        return 0;
    // Refused access gives -1, which an expression can tell from a full disk; an expression with
    // errors gives 0.
    if (!expression_may(ExpressionAccess::files))
        return -1;
    return static_cast<double>(GetDiskFreeSpaceInMB(path));
}

double number_mod(ExpressionParser& parser)
{
    const std::int32_t a = parser.integer();
    parser.comma();
    const std::int32_t b = parser.integer();
    parser.close();
    // Tested after both arguments and the parenthesis have been read, so evaluation can go on
    // behind the call. Dividing by 0 would be undefined in C++.
    if (b == 0) {
        parser.count_error();
        return 0;
    }
    // The one quotient that does not fit: its remainder is 0.
    if (b == -1)
        return 0;
    // The remainder takes the sign of a: -7 and 3 give -1, 7 and -3 give 1.
    return a % b;
}

double number_round(ExpressionParser& parser)
{
    const double value = parser.number();
    parser.comma();
    const std::int32_t decimals = parser.integer();
    parser.close();
    return KelRound(value, decimals);
}

double number_add_months(ExpressionParser& parser)
{
    const std::int32_t days = parser.integer();
    parser.comma();
    const std::int32_t months = parser.integer();
    parser.comma();
    const std::string mode = text_then_close(parser);
    const KelDate today = expression_today();
    const KelDate moved = KelAddMonthsToDate(KelAddToDate(today, days), months, mode);
    // The result is again a distance in days from today, the form in which format( takes a "D"
    // value. With today 10 January, 5 days and 1 month, a move from 15 January to 15 February
    // gives 36.
    return static_cast<double>(KelJulianDate(moved)) - KelJulianDate(today);
}

double number_len(ExpressionParser& parser)
{
    // Counts bytes: a letter that takes two bytes in UTF-8 counts 2.
    return static_cast<double>(text_then_close(parser).size());
}

double number_val(ExpressionParser& parser)
{
    const std::string text = text_then_close(parser);
    // Leading blanks are passed before the rest is evaluated as an expression of its own. A text
    // that is empty or all blanks is 0 without an error.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return 0;
    return parser.nested_number(std::string_view(text).substr(start));
}

double number_eval(ExpressionParser& parser)
{
    const std::string text = text_then_close(parser);
    if (text.empty())
        return 0;
    std::size_t start = 0;
    // Passes all white space, where val( passes blanks alone. The cast is needed because isspace
    // is undefined for negative values, which a char above 127 can be.
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    return parser.nested_number(std::string_view(text).substr(start));
}

double number_insert_no(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::insert_number);
}

double number_page_layout(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::page_layout);
}

double number_detail_pos(ExpressionParser& parser)
{
    // The counter is a whole number, but counter_value returns a double, so the division keeps the
    // fraction: 12500 gives 12.5.
    return counter_value(parser, &RenderCounters::detail_position) / 1000;
}

double number_page(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::page_in_document);
}

double number_pages(ExpressionParser& parser)
{
    if (!may_ask_render(parser))
        return 0;
    // Here the return value of the count is the answer itself. All other page totals among the
    // number functions go through counted_ahead.
    return count_ahead(*parser.form());
}

double number_batch_page(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::batch_page);
}

double number_batch_document(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::batch_document);
}

double number_physical_page(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::physical_page);
}

double number_physical_pages(ExpressionParser& parser)
{
    return counted_ahead(parser, &RenderCounters::physical_pages);
}

double number_simplex_page(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::simplex_page);
}

double number_simplex_pages(ExpressionParser& parser)
{
    return counted_ahead(parser, &RenderCounters::simplex_pages);
}

double number_insert_page(ExpressionParser& parser)
{
    return counter_value(parser, &RenderCounters::insert_page);
}

double number_insert_pages(ExpressionParser& parser)
{
    return counted_ahead(parser, &RenderCounters::insert_pages);
}

double number_autorepeat(ExpressionParser& parser)
{
    if (!may_ask_render(parser))
        return 0;
    // Read straight from the render, with no count ahead. Unlike the plain counters it goes
    // through may_ask_render, so an earlier error makes it 0 and adds another error.
    return parser.form()->render.autorepeat ? 1 : 0;
}

double number_column(ExpressionParser& parser)
{
    if (!may_ask_render(parser))
        return 0;
    return parser.form()->render.counters.column;
}

// ---- Text functions -------------------------------------------------------------------------

std::string text_chr(ExpressionParser& parser)
{
    const std::int32_t code = parser.integer();
    parser.close();
    // Only the low eight bits count: 65 and 321 both give "A", and 256 comes down to 0 and gives
    // the empty text.
    const char character = static_cast<char>(code & 0xFF);
    // A NUL would end the text at once.
    return character == '\0' ? std::string() : std::string(1, character);
}

std::string text_page_code(ExpressionParser& parser)
{
    parser.close();
    return parser.form() ? parser.form()->render.page_title : std::string();
}

std::string text_page_codes(ExpressionParser& parser)
{
    parser.close();
    KelForm* form = parser.form();
    if (!form)
        return {};
    // The list is read after the count, because the count renders the document and the list
    // belongs to the render state. The call is made even when errors were already counted, unlike
    // the number function pages(.
    count_ahead(*form);
    return form->render.title_list;
}

std::string formatted_page_number(
    ExpressionParser& parser, double number, const std::string& pattern)
{
    // A picture that does not take the number gives the empty text and one error.
    if (auto shown = picture_number(number, pattern))
        return *shown;
    parser.count_error();
    return {};
}

std::string text_page(ExpressionParser& parser)
{
    const std::string pattern = text_then_close(parser);
    const RenderCounters* render = counters(parser);
    return formatted_page_number(parser, render ? render->page_in_document : 0, pattern);
}

std::string text_pages(ExpressionParser& parser)
{
    // The pattern is a copy of its own, read in full before the count ahead evaluates other texts.
    const std::string pattern = text_then_close(parser);
    KelForm* form = parser.form();
    const int pages = form ? count_ahead(*form) : 0;
    return formatted_page_number(parser, pages, pattern);
}

// format(type, pattern, value [, empty text]).
std::string text_format(ExpressionParser& parser)
{
    const std::string type = text_then_comma(parser);
    const std::string pattern = text_then_comma(parser);
    // The type must be exactly one character. Anything else counts an error, but the pattern and
    // the value are still read, through the default branch below, so that the parse position ends
    // up behind the call.
    const char kind = type.size() == 1 ? type.front() : '\0';
    if (kind == '\0')
        parser.count_error();

    std::string text_value;
    double number_value = 0;
    switch (kind) {
    case 'D':
        // An eval( here makes up the whole value: after its closing parenthesis the next thing
        // read is the comma before the empty text or the end of format( itself. An empty inner
        // text stands for 0, which is today.
        if (parser.at_keyword("eval(")) {
            parser.pass_keyword("eval(");
            const std::string inner = text_then_close(parser);
            number_value = inner.empty() ? 0 : parser.nested_number(inner);
        } else {
            number_value = parser.number();
        }
        break;
    case 'N':
    case 'T':
        number_value = parser.number();
        break;
    default:
        text_value = parser.text();
        break;
    }
    // An optional rather than a plain text, because an empty fourth argument is different from
    // none: given, it replaces an empty value even with "".
    std::optional<std::string> empty_text;
    if (parser.take(','))
        empty_text = parser.text();
    parser.close();

    std::string shown;
    switch (kind) {
    case 'C': {
        // White space alone counts as empty. Without a fourth argument such a value goes through
        // the pattern like any other.
        if (empty_text && text_value.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
            return *empty_text;
        // The field is handed over with its closing NUL, and its length includes it: "AB" is
        // passed as 3 bytes.
        const std::string field = text_value + '\0';
        if (!s_getraw(shown, pattern, std::as_bytes(std::span(field)),
                static_cast<int>(field.size()), COLUMN_CHARS))
            parser.count_error();
        return shown;
    }
    case 'D': {
        // The value is a number of days from today, not an absolute date: 0 is today and -1
        // yesterday.
        const KelDate date = KelAddToDate(expression_today(), truncate_to_int32(number_value));
        if (empty_text && date == 0)
            return *empty_text;
        s_getraw(shown, pattern, raw_bytes(date), 4, COLUMN_DATE);
        return shown;
    }
    case 'N': {
        if (!s_getraw(shown, pattern, raw_bytes(number_value), 8, COLUMN_DOUBLE))
            parser.count_error();
        // Emptiness is judged by what the picture shows, not by the number: if 0.004 comes out as
        // "0.00", it has no digit from 1 to 9 and the empty text is given. This test must
        // therefore stay after the formatting.
        if (empty_text && shown.find_first_of("123456789") == std::string::npos)
            return *empty_text;
        return shown;
    }
    case 'T': {
        const std::int32_t seconds = truncate_to_int32(number_value);
        // Tested before formatting, so with an empty text given, a time of 0 seconds is not shown
        // as midnight.
        if (empty_text && seconds == 0)
            return *empty_text;
        if (!s_getraw(shown, pattern, raw_bytes(seconds), 4, COLUMN_TIME))
            parser.count_error();
        return shown;
    }
    default:
        return {};
    }
}

std::string text_replace(ExpressionParser& parser)
{
    const std::string table = text_then_comma(parser);
    const std::string text = text_then_close(parser);
    // The form is passed on unchecked, so it is null when the evaluation has none; the lookup
    // functions below do the same.
    return form_table_replace(parser.form(), table, text);
}

std::string text_lookup(ExpressionParser& parser)
{
    const std::string table = text_then_comma(parser);
    const std::string key = text_then_comma(parser);
    const std::string default_text = text_then_close(parser);
    return form_table_lookup(parser.form(), table, key, default_text);
}

std::string text_bitlookup(ExpressionParser& parser)
{
    const std::string table = text_then_comma(parser);
    const std::string bits = text_then_comma(parser);
    const std::string mark = text_then_close(parser);
    return form_table_bitlookup(parser.form(), table, bits, mark);
}

std::string text_left(ExpressionParser& parser)
{
    std::string text = text_then_comma(parser);
    const std::int32_t n = parser.integer();
    parser.close();
    // Must come before the cast: a negative number would turn into a huge size and the whole text
    // would be returned.
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < text.size())
        text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string text_mid(ExpressionParser& parser)
{
    const std::string text = text_then_comma(parser);
    const std::int32_t start = parser.integer();
    parser.comma();
    const std::int32_t count = parser.integer();
    parser.close();
    // Positions count from 1, and a start behind the last character gives the empty text; without
    // this test substr could throw, which evaluation must not do. With "ABCDE", 2 and 3 the call
    // below is substr(1, 3) and gives "BCD"; a count that reaches past the end is cut there.
    if (start < 1 || static_cast<std::size_t>(start) > text.size() || count <= 0)
        return {};
    return text.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(count));
}

std::string text_right(ExpressionParser& parser)
{
    const std::string text = text_then_comma(parser);
    const std::int32_t n = parser.integer();
    parser.close();
    if (n < 0)
        return {};
    // Settles texts that are short enough already, so the subtraction below cannot go under 0.
    // With "ABCDE" and 2 it starts at 3 and gives "DE".
    if (static_cast<std::size_t>(n) >= text.size())
        return text;
    return text.substr(text.size() - static_cast<std::size_t>(n));
}

std::string text_set(ExpressionParser& parser)
{
    const std::string name = text_then_comma(parser);
    const std::string value = text_then_close(parser);
    // Evaluated for its effect: the empty result lets set( stand inside a text without showing.
    // The variable is set even if errors were counted before.
    form_set_variable(parser.form(), name, value);
    return {};
}

std::string text_getenv(ExpressionParser& parser)
{
    const std::string name = text_then_close(parser);
    // Refused access and a variable that is not set both read as the text "NULL", so an expression
    // cannot tell them apart.
    if (!expression_may(ExpressionAccess::environment))
        return "NULL";
    return zun_getenv(name).value_or("NULL");
}

std::string text_jobinfo(ExpressionParser& parser)
{
    const std::string name = text_then_close(parser);
    return form_job_info(parser.form(), name).value_or("");
}

std::string text_trim(ExpressionParser& parser)
{
    // The view points into the temporary text, which lives until the end of this statement; the
    // copy has to be made here.
    return std::string(trim_blanks(text_then_close(parser)));
}

std::string text_ltrim(ExpressionParser& parser)
{
    const std::string text = text_then_comma(parser);
    const std::string set = text_then_close(parser);
    // The second argument is a set of characters, not a prefix: "0" turns "0012" into "12", and
    // "ab" strips any mix of the two letters. An empty set strips nothing.
    const auto first = text.find_first_not_of(set);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string text_wrap(ExpressionParser& parser)
{
    const double width = parser.number();
    parser.comma();
    const std::string mode = text_then_comma(parser);
    std::string text = text_then_close(parser);
    // The wrapping itself is supplied by the engine; without it the text comes back unchanged and
    // the width and mode have no effect.
    if (const auto wrap = expression_engine_services().text_wrap)
        return wrap(parser.form(), width, mode, text);
    return text;
}

std::string text_word(ExpressionParser& parser)
{
    const std::string text = text_then_comma(parser);
    const std::string separator = text_then_comma(parser);
    const std::int32_t n = parser.integer();
    parser.close();
    // Without a separator the text is one field, returned untrimmed whatever n is.
    if (separator.empty())
        return text;
    if (n < 1)
        return {};
    std::size_t start = 0;
    // Walks past n - 1 separators, of which the first character alone is used. For "a;b ;c", ";"
    // and 2, start moves to 2, the next separator is at 4, and the field "b " is trimmed to "b".
    // Too few separators give the empty text.
    for (std::int32_t field = 1; field < n; ++field) {
        const std::size_t end = text.find(separator.front(), start);
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
    const std::size_t end = text.find(separator.front(), start);
    const std::string_view field = std::string_view(text).substr(
        start, end == std::string::npos ? std::string_view::npos : end - start);
    return std::string(trim_blanks(field));
}

template <bool Upper> std::string changed_case(ExpressionParser& parser)
{
    std::string text = text_then_close(parser);
    // With an error counted the text is returned in the case it was read in.
    if (parser.errors() != 0)
        return text;
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(Upper ? std::toupper(byte) : std::tolower(byte));
    }
    return text;
}

std::string text_name(ExpressionParser& parser)
{
    // Capitalises the first letter after white space or punctuation and lowers the others:
    // "o'neil-SMITH sons" gives "O'Neil-Smith Sons". A digit ends the wait for a capital, so "3RD"
    // gives "3rd".
    std::string text = text_then_close(parser);
    bool capital = true;
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            capital = true;
            continue;
        }
        c = static_cast<char>(capital ? std::toupper(byte) : std::tolower(byte));
        capital = std::ispunct(byte) != 0;
    }
    return text;
}

// The words of a whole number that is not negative.
std::string number_words(std::int32_t number)
{
    return spellno(number).value_or("");
}

bool ends_in_s(const std::string& word)
{
    return !word.empty() && (word.back() == 'S' || word.back() == 's');
}

std::string text_money(ExpressionParser& parser)
{
    const double amount = parser.number();
    std::string unit;
    std::string subunit;
    // The subunit can be given only after a unit, so its comma is looked for inside this branch.
    // With neither, the result is the words of the whole part alone.
    if (parser.take(',')) {
        unit = parser.text();
        if (parser.take(','))
            subunit = parser.text();
    }
    parser.close();

    // The first call writes nothing and returns the length needed, as a double can have hundreds
    // of digits. Working from the printed text lets the rounding carry over: 1.999 prints as
    // "2.00", which gives whole 2 and cents 0.
    const int size = std::snprintf(nullptr, 0, "%.2f", amount);
    std::string printed(static_cast<std::size_t>(std::max(size, 0)), '\0');
    std::snprintf(printed.data(), printed.size() + 1, "%.2f", amount);
    // The whole part as a 32-bit count (beyond its range the count stops at the end of it),
    // the cents from the two digits after the point.
    const long long whole_read = std::strtoll(printed.c_str(), nullptr, 10);
    // The lower bound is one above the smallest 32-bit number, so that -whole further down cannot
    // overflow.
    const auto whole
        = static_cast<std::int32_t>(std::clamp(whole_read, -2147483647LL, 2147483647LL));
    const auto point = printed.find('.');
    const int cents = point == std::string::npos ? 0 : std::atoi(printed.c_str() + point + 1);

    std::string result = whole < 0 ? "NEGATIVE " + number_words(-whole) : number_words(whole);
    if (!unit.empty()) {
        // A unit is given in the plural and loses its last "s" for exactly one: "DOLLARS" becomes
        // "DOLLAR" for 1.00. It stays as given for -1. The subunit follows the same rule by its
        // cents.
        if (whole == 1 && ends_in_s(unit))
            unit.pop_back();
        result += ' ' + unit;
    }
    if (!subunit.empty()) {
        if (cents == 1 && ends_in_s(subunit))
            subunit.pop_back();
        result += " AND " + number_words(cents) + ' ' + subunit;
    }
    return result;
}

// Copies length bytes from the form's data stream at offset into a new temporary file, and
// puts the stream back where it was. The name, or nullopt (error 3 recorded) when the file
// cannot be made.
std::optional<std::string> inline_bytes_to_file(KelForm& form, long offset, std::int32_t length)
{
    std::string name;
    // The caller keeps the name, and with it the file: nothing here deletes it.
    if (KelTemp(name, "gf") != 0) {
        kel_fail(ERR_FILE_OPEN, name);
        return std::nullopt;
    }
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        kel_fail(ERR_FILE_OPEN, name);
        return std::nullopt;
    }
    if (std::FILE* stream = form.stream) {
        // The stream is shared with whoever reads the form, so its position is noted before the
        // jump and restored at the end.
        const long position = std::ftell(stream);
        if (std::fseek(stream, offset, SEEK_SET) == 0) {
            std::array<char, 4096> block {};
            long left = length;
            // Copies in blocks: a length of 10000 takes 4096, 4096 and 1808 bytes if the reads are
            // full. A stream that ends early stops the loop and leaves a shorter file, with no
            // error recorded.
            while (left > 0) {
                const std::size_t want = static_cast<std::size_t>(
                    std::min<long>(left, static_cast<long>(block.size())));
                const std::size_t got = std::fread(block.data(), 1, want, stream);
                if (got == 0)
                    break;
                std::fwrite(block.data(), 1, got, file);
                left -= static_cast<long>(got);
            }
        }
        // ftell gives -1 when it fails; there is then no position to go back to.
        if (position >= 0)
            std::fseek(stream, position, SEEK_SET);
    }
    std::fclose(file);
    return name;
}

std::string text_file(ExpressionParser& parser)
{
    parser.close();
    KelForm* form = parser.form();
    if (!form || !form->render_callback)
        return {};
    PageRecord* page = form->current_page.get();
    // The bytes are written out at the first call and the name is kept, so later calls find it
    // filled and reuse the file. If the file could not be made, the name stays empty and the next
    // call tries again.
    if (page && page->image_data_length > 0 && page->image_file.empty()) {
        if (auto name
            = inline_bytes_to_file(*form, page->image_data_offset, page->image_data_length))
            page->image_file = std::move(*name);
    } else if (form->inline_file.length > 0 && form->inline_file.temp_file.empty()) {
        if (auto name = inline_bytes_to_file(
                *form, form->inline_file.stream_offset, form->inline_file.length))
            form->inline_file.temp_file = std::move(*name);
    }
    // The page's own image goes before the form's inline file. If neither has a file, the result
    // is the empty text.
    if (page && !page->image_file.empty())
        return page->image_file;
    return form->inline_file.temp_file;
}

std::string text_mods(ExpressionParser& parser)
{
    const std::string digits = text_then_comma(parser);
    const std::int32_t modulus = parser.integer();
    parser.close();
    if (modulus == 0) {
        parser.count_error();
        return {};
    }
    // The number is taken in groups of three digits from the right, so it can be longer than any
    // integer type holds. The groups are weighted 1 and 1000 in turn. "1234567" with 7: 567 leaves
    // 0, 234000 leaves 4, 1 leaves 1; the sum 5 gives "5".
    long long sum = 0;
    bool thousands = false;
    for (std::size_t end = digits.size(); end > 0;) {
        // The leftmost group may have fewer than three digits.
        const std::size_t start = end >= 3 ? end - 3 : 0;
        const long long group = std::atoi(digits.substr(start, end - start).c_str());
        sum += (group * (thousands ? 1000 : 1)) % modulus;
        thousands = !thousands;
        end = start;
    }
    return std::to_string(sum % modulus);
}

std::string text_eval(ExpressionParser& parser)
{
    // eval() without an argument is allowed and gives the empty text; this has to be asked before
    // text() tries to read an argument.
    if (parser.take(')'))
        return {};
    // Noted before the argument is read, so that the errors of reading it can be taken back below.
    const int errors_before = parser.errors();
    const std::string text = text_then_close(parser);
    // What an unknown name reads as while uses are recorded: no text to evaluate.
    if (text.starts_with(unknown_name_while_recording)) {
        parser.restore_errors(errors_before);
        return {};
    }
    if (text.empty())
        return {};
    return parser.nested_text(text);
}

std::string text_lookupfid(ExpressionParser& parser)
{
    std::array<std::string, 5> texts;
    for (std::string& text : texts)
        text = text_then_comma(parser);
    // The sixth argument is the default. It is the result when there is no server service, when
    // access is refused, and when nothing is found; none of these counts an error.
    std::string result = text_then_close(parser);
    const auto find = expression_server_services().find_folder_id;
    if (!find || !expression_may(ExpressionAccess::server))
        return result;
    if (auto found = find(texts))
        result = std::move(*found);
    return result;
}

// ---- Tables ---------------------------------------------------------------------------------

constexpr BuiltIn<ConditionFunction> condition_functions[] = {
    {"eval(", &condition_eval},
    {"is_front_side(", &condition_is_front_side},
    {"exist(", &condition_exist},
};

// A keyword may stand in more than one table: eval( is in all three, page( and pages( in this one
// and the next. Which function runs depends on the kind of value being looked for. The opening
// parenthesis is part of the keyword and keeps page( from matching "pages(" or "page_layout(".
constexpr BuiltIn<NumberFunction> number_functions[] = {
    {"instr(", &number_instr},
    {"count_word(", &number_count_word},
    {"file_size(", &number_file_size},
    {"megs_free(", &number_megs_free},
    {"mod(", &number_mod},
    {"round(", &number_round},
    {"add_months(", &number_add_months},
    {"len(", &number_len},
    {"val(", &number_val},
    {"eval(", &number_eval},
    {"insert_no(", &number_insert_no},
    {"page_layout(", &number_page_layout},
    {"detail_pos(", &number_detail_pos},
    {"page(", &number_page},
    {"pages(", &number_pages},
    {"batch_page(", &number_batch_page},
    {"batch_document(", &number_batch_document},
    {"physical_page(", &number_physical_page},
    {"physical_pages(", &number_physical_pages},
    {"simplex_page(", &number_simplex_page},
    {"simplex_pages(", &number_simplex_pages},
    {"insert_page(", &number_insert_page},
    {"insert_pages(", &number_insert_pages},
    {"autorepeat(", &number_autorepeat},
    {"column(", &number_column},
};

// Unlike their namesakes among the numbers, page( and pages( read a display picture as argument
// here. A new entry has to be a function that reads its own closing parenthesis.
constexpr BuiltIn<TextFunction> text_functions[] = {
    {"chr(", &text_chr},
    {"page_code(", &text_page_code},
    {"page_codes(", &text_page_codes},
    {"page(", &text_page},
    {"pages(", &text_pages},
    {"format(", &text_format},
    {"replace(", &text_replace},
    {"lookup(", &text_lookup},
    {"bitlookup(", &text_bitlookup},
    {"left(", &text_left},
    {"mid(", &text_mid},
    {"right(", &text_right},
    {"set(", &text_set},
    {"getenv(", &text_getenv},
    {"jobinfo(", &text_jobinfo},
    {"trim(", &text_trim},
    {"ltrim(", &text_ltrim},
    {"wrap(", &text_wrap},
    {"word(", &text_word},
    {"lower(", &changed_case<false>},
    {"upper(", &changed_case<true>},
    {"name(", &text_name},
    {"money(", &text_money},
    {"file(", &text_file},
    {"mods(", &text_mods},
    {"eval(", &text_eval},
    {"lookupfid(", &text_lookupfid},
};

// Searches the table from the top and gives the first entry that text begins with; what follows
// the keyword does not matter, and case does. The pointer leads into a constant table, so it stays
// valid and must not be freed.
template <class Function, std::size_t Count>
const BuiltIn<Function>* find_in(const BuiltIn<Function> (&table)[Count], std::string_view text)
{
    // Keywords are names, so only a letter can begin one.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return nullptr;
    for (const auto& entry : table) {
        // Comparing the first letter is a quick way to pass over entries before the full
        // comparison.
        if (entry.keyword.front() == text.front() && text.starts_with(entry.keyword))
            return &entry;
    }
    return nullptr;
}

} // namespace

// Null when text does not begin with a condition function, also if it begins with a function of
// another kind, such as len(. The two lookups below work the same way on their own tables.
const BuiltIn<ConditionFunction>* find_condition_function(std::string_view text)
{
    return find_in(condition_functions, text);
}

const BuiltIn<NumberFunction>* find_number_function(std::string_view text)
{
    return find_in(number_functions, text);
}

const BuiltIn<TextFunction>* find_text_function(std::string_view text)
{
    return find_in(text_functions, text);
}

} // namespace expression_detail
