/*
 * Keeps strings either as one joined text or as an array ordered by up to five sort keys, and
 * loads files into both forms. Once a key list is accepted, each append cuts the keys out of the
 * new string, walks the array to find its place and inserts it there. Searching uses the same
 * walk, so both rely on the array already being in key order. The walk hands its progress from one
 * key to the next through the current member of the keys, which is why even a search needs a
 * writable array.
 */
#include "base/ds_array.h"

#include "base/line_piece.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string_view>
#include <strings.h>

namespace {

// Must equal the size of the keys array in DsArray, since the index checks here rely on it.
constexpr std::size_t max_keys = 5;
constexpr std::size_t max_item_length = 14;
constexpr std::size_t max_formatted = 255;
constexpr std::size_t max_read_piece = 2047;

bool all_digits(std::string_view text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of an optional '-' and digits, held within the range of an int.
int to_int(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    long long number = 0;
    for (const char c : text.substr(negative ? 1 : 0))
        number = std::min<long long>(number * 10 + (c - '0'), INT_MAX);
    return static_cast<int>(negative ? -number : number);
}

// One item of a key list: "+S1", "-D0", "+S3-7".
std::optional<DsSortKey> parse_key(std::string_view item)
{
    // Three characters are the least an item needs: direction, type and one digit. The indexing
    // below depends on this.
    if (item.size() < 3 || item.size() > max_item_length)
        return std::nullopt;
    DsSortKey key;
    if (item[0] != '+' && item[0] != '-')
        return std::nullopt;
    key.direction = item[0] == '+' ? 1 : 0;
    if (std::string_view("DISdis").find(item[1]) == std::string_view::npos)
        return std::nullopt;
    key.type = item[1];
    const std::string_view where = item.substr(2);
    // The search starts at 1 so that a leading '-' belongs to the start number: "-2-7" splits into
    // "-2" and "7", and "3-7" into "3" and "7".
    const auto dash = where.find('-', 1);
    if (dash == std::string_view::npos) {
        if (!all_digits(where))
            return std::nullopt;
        key.field = to_int(where);
    } else {
        const auto start = where.substr(0, dash);
        const auto end = where.substr(dash + 1);
        const auto start_digits = start[0] == '-' ? start.substr(1) : start;
        if (!all_digits(start_digits) || !all_digits(end))
            return std::nullopt;
        key.range_start = to_int(start);
        key.range_end = to_int(end);
        // The bounds may come in either order: "7-3" is kept as 3 to 7. The field number stays -1,
        // which tells key_text to use the range.
        if (key.range_start > key.range_end)
            std::swap(key.range_start, key.range_end);
    }
    key.in_use = 1;
    return key;
}

// The key of a string: a field or a character range of its first line. nullopt when the
// string has fewer fields than the key's field number.
std::optional<std::string> key_text(const DsSortKey& key, std::string_view text)
{
    // Stored strings end in a newline and the text being compared usually does not, so both are
    // cut to their first line to make their last field compare alike.
    text = text.substr(0, std::min(text.find('\n'), text.size()));
    if (key.field >= 0) {
        std::size_t start = 0;
        // Each step skips one field: for field 2 of "10|x|beta" start moves to 3 and then 5, which
        // leaves "beta".
        for (int n = 0; n < key.field; ++n) {
            const auto bar = text.find('|', start);
            if (bar == std::string_view::npos)
                return std::nullopt;
            start = bar + 1;
        }
        const auto bar = text.find('|', start);
        return std::string(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    }
    const long long start = std::max(key.range_start, 0);
    // The range includes its end and is held within the string: 3 to 7 of "abcde" ends at 4 and
    // gives "de". A negative start counts as 0.
    const long long end
        = std::min<long long>(key.range_end, static_cast<long long>(text.size()) - 1);
    if (start >= end)
        return std::string();
    return std::string(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1)));
}

// For 'D' the keys compare as atoi reads them, so "010" equals "10" and text without a number
// counts as 0. A type other than 'D' and 'S' gives 0, which passes the decision to the next key.
int compare_by_type(char type, const std::string& element, const std::string& text)
{
    if (type == 'D') {
        const int a = std::atoi(element.c_str());
        const int b = std::atoi(text.c_str());
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (type == 'S')
        return ::strcasecmp(element.c_str(), text.c_str());
    return 0;
}

// Element key against the text's key: a missing key sorts before a present one, and two
// missing keys never count as equal.
int compare_keys(
    char type, const std::optional<std::string>& element, const std::optional<std::string>& text)
{
    if (element && text)
        return compare_by_type(type, *element, *text);
    // When both keys are missing this gives -1, so an ascending walk goes past the element and a
    // descending one stops at it.
    return element ? 1 : -1;
}

// Whether key k decides the order alone: it is the last key in use (or the fifth).
bool is_last_key(const DsArray& ds, std::size_t k)
{
    // Keys are filled from the front without gaps, so the first unused one ends the list. The size
    // check must come first to keep the index in range.
    return k + 1 >= max_keys || !ds.keys[k + 1].in_use;
}

// True when the element ends the walk of key k at the position before it: a larger
// element for an ascending key, a smaller one for a descending key.
bool stops_walk(const DsSortKey& key, int comparison)
{
    return key.direction ? comparison > 0 : comparison < 0;
}

// Unlike strcasecmp in compare_by_type this is case-sensitive, so "Beta" and "BETA" tie while a
// key is being walked but differ here.
bool keys_exactly_equal(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    return a && b && *a == *b;
}

// A negative start becomes 0, and one past the end becomes the count, so that the walk has nothing
// to visit.
std::size_t clamp_start(const DsArray& ds, int start)
{
    return static_cast<std::size_t>(std::clamp<long long>(start, 0, ds.strings.size()));
}

bool valid_key_index(const DsArray& ds, int k)
{
    return k >= 0 && static_cast<std::size_t>(k) < max_keys
        && ds.keys[static_cast<std::size_t>(k)].in_use;
}

// Walks from start by key k, and at the first tie hands over to key k + 1 from that same element.
// With keys "+D0|-S2" and strings "10|x|gamma", "10|x|alpha", the text "10|y|beta" ties on 10 at
// index 0; the second key then passes "gamma", stops at "alpha" and gives index 1. The recursion
// is at most five calls deep, one for each key.
std::size_t insert_index(DsArray& ds, std::string_view text, std::size_t start, std::size_t k,
    std::optional<std::string> text_key)
{
    if (!text_key)
        text_key = key_text(ds.keys[k], text);
    for (std::size_t i = start; i < ds.strings.size(); ++i) {
        const std::string& element = ds.strings[i];
        // Key k is in order only among strings that agree on the earlier keys. The first string
        // that leaves this group ends the walk, which places the text at the end of the group.
        for (std::size_t earlier = 0; earlier < k; ++earlier) {
            if (!keys_exactly_equal(key_text(ds.keys[earlier], element), ds.keys[earlier].current))
                return i;
        }
        const DsSortKey& key = ds.keys[k];
        const int comparison = compare_keys(key.type, key_text(key, element), text_key);
        if (comparison != 0) {
            if (stops_walk(key, comparison))
                return i;
            continue;
        }
        // Stopping at the first equal string puts the newest of several equal strings in front.
        if (is_last_key(ds, k))
            return i;
        // Must be saved before the next call, which compares the earlier keys of each element with
        // it.
        ds.keys[k].current = text_key;
        const std::size_t next = k + 1;
        return insert_index(ds, text, i, next, std::nullopt);
    }
    return ds.strings.size();
}

// Because compare_keys never lets two missing keys tie, a string lacking one of the key fields
// does not match here, not even itself.
bool equal_on_every_key(const DsArray& ds, std::string_view element, std::string_view text)
{
    for (std::size_t k = 0; k < max_keys && ds.keys[k].in_use; ++k) {
        const DsSortKey& key = ds.keys[k];
        if (compare_keys(key.type, key_text(key, element), key_text(key, text)) != 0)
            return false;
    }
    return true;
}

std::string strip_newline(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

// The line as a text-mode read gives it: CR LF at its end becomes LF.
std::string text_mode_line(std::string_view line)
{
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        return std::string(line.substr(0, line.size() - 2)) + '\n';
    return std::string(line);
}

// Rebuilds the strings from the whole joined text, including what was appended before the read;
// clearing them first keeps lines of an earlier read from appearing twice. The strings are stored
// without their newline.
void cut_text_into_lines(DsArray& ds)
{
    ds.strings.clear();
    if (!ds.text)
        return;
    std::string_view rest = *ds.text;
    for (auto newline = rest.find('\n'); newline != std::string_view::npos;
         newline = rest.find('\n')) {
        ds.strings.emplace_back(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
    }
}

} // namespace

int dsInitialize(DsArray* ds)
{
    if (!ds)
        return 0;
    *ds = DsArray {};
    return 1;
}

// Strings already held are not put in order again, so the keys belong before the first append. The
// old keys are dropped before parsing, so a refused list loses them too, while sorted keeps its
// earlier value. An empty list is accepted: strings then stay in the order they were appended.
int dsSetSort(DsArray* ds, const char* key_list)
{
    if (!ds || !key_list)
        return 0;
    ds->keys = {};
    ds->key_count = 0;
    std::string_view rest = key_list;
    while (!rest.empty()) {
        const auto bar = rest.find('|');
        const std::string_view item = rest.substr(0, bar);
        // A '|' at the very end leaves nothing to parse and is accepted, but an empty item between
        // two bars fails in parse_key.
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        if (static_cast<std::size_t>(ds->key_count) == max_keys)
            return 0;
        const auto key = parse_key(item);
        if (!key)
            return 0;
        ds->keys[static_cast<std::size_t>(ds->key_count++)] = *key;
    }
    ds->sorted = 1;
    return 1;
}

int dsAppendWithDelimiter(DsArray* ds, const char* text, char delimiter)
{
    if (!ds || !text)
        return 0;
    try {
        if (ds->sorted) {
            const int at = dsFindSortedInsertIndex(ds, text, 0, 0, nullptr);
            // Room is made 200 slots at a time. This has to come before begin() is taken below,
            // since reserve may move the array and invalidate iterators.
            if (ds->strings.size() == ds->strings.capacity())
                ds->strings.reserve(ds->strings.size() + 200);
            ds->strings.insert(ds->strings.begin() + at, std::string(text) + '\n');
            return 1;
        }
        // Even an empty append creates the text, so dsGetBuffer then returns an empty string
        // instead of nullopt.
        std::string& joined = ds->text ? *ds->text : ds->text.emplace();
        const std::string_view added = text;
        joined += added;
        // The cast gives the same answer whether plain char is signed or not: values from 128 up
        // count as negative and add nothing. Only the added text is checked for the delimiter, so
        // appending "" with a newline adds an empty line.
        if (static_cast<signed char>(delimiter) > 0 && (added.empty() || added.back() != delimiter))
            joined += delimiter;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int dsAppend(DsArray* ds, const char* text)
{
    return dsAppendWithDelimiter(ds, text, '\n');
}

int dsAppendFormat(DsArray* ds, const char* format, ...)
{
    if (!format)
        return 0;
    char formatted[max_formatted + 1];
    va_list args;
    va_start(args, format);
    // Output that is too long is cut at 255 characters and still terminated, and the append goes
    // ahead with the shortened text.
    std::vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    return dsAppend(ds, formatted);
}

// With a key_index above 0 the answer depends on the current values of the earlier keys, so those
// must have been set by a preceding walk for the same text.
int dsFindSortedInsertIndex(
    DsArray* ds, const char* text, int start, int key_index, const char* key_text_given)
{
    if (!ds || !text)
        return -1;
    // Without such a key the text goes to the end, which is also how an array with an empty key
    // list grows.
    if (!valid_key_index(*ds, key_index))
        return static_cast<int>(ds->strings.size());
    std::optional<std::string> given;
    if (key_text_given)
        given = key_text_given;
    return static_cast<int>(insert_index(
        *ds, text, clamp_start(*ds, start), static_cast<std::size_t>(key_index), given));
}

// Walks like insert_index but accepts only a real match. With "+D0|-S2" and the single string
// "10|x|beta", looking for "10|y|BETA" ties on 10, the second key ties without regard to case, and
// the result and position are both 0.
int dsFind(DsArray* ds, const char* text, int start, int key_index, int* position)
{
    // Stays 0 when the arguments are refused, so position is written on those returns as well.
    int found_position = 0;
    const auto answer = [&](int result) {
        if (position)
            *position = found_position;
        return result;
    };
    if (!ds || !text || !*text || !ds->key_count || ds->strings.empty()
        || !valid_key_index(*ds, key_index))
        return answer(-1);
    const std::string_view wanted = text;
    const auto k = static_cast<std::size_t>(key_index);
    const DsSortKey& key = ds->keys[k];
    const auto wanted_key = key_text(key, wanted);
    for (std::size_t i = clamp_start(*ds, start); i < ds->strings.size(); ++i) {
        const std::string& element = ds->strings[i];
        found_position = static_cast<int>(i);
        for (std::size_t earlier = 0; earlier < k; ++earlier) {
            const DsSortKey& before = ds->keys[earlier];
            if (!keys_exactly_equal(key_text(before, element), key_text(before, wanted)))
                return answer(-1);
        }
        const int comparison = compare_keys(key.type, key_text(key, element), wanted_key);
        if (comparison != 0) {
            if (stops_walk(key, comparison))
                return answer(-1);
            continue;
        }
        if (is_last_key(*ds, k))
            return answer(static_cast<int>(i));
        // Later keys decide: the text would go before the first string equal to it on every
        // key, so that is the match when there is one.
        for (std::size_t saved = 0; saved <= k; ++saved)
            ds->keys[saved].current = key_text(ds->keys[saved], wanted);
        const std::size_t at = insert_index(*ds, wanted, i, k + 1, std::nullopt);
        found_position = static_cast<int>(at);
        // The index may be the end of the array or a string that merely sorts after the text, so
        // the string there is compared on all keys before it counts as found.
        if (at < ds->strings.size() && equal_on_every_key(*ds, ds->strings[at], wanted))
            return answer(static_cast<int>(at));
        return answer(-1);
    }
    found_position = static_cast<int>(ds->strings.size());
    return answer(-1);
}

std::optional<std::string> dsGetBuffer(DsArray* ds)
{
    if (!ds)
        return std::nullopt;
    if (!ds->sorted)
        return ds->text;
    if (ds->strings.empty())
        return std::nullopt;
    std::string joined;
    for (const auto& string : ds->strings)
        joined += string;
    return joined;
}

// For an unsorted array this counts lines read from files; plain appends go to the joined text and
// leave it at 0.
int dsGetStringCount(const DsArray* ds)
{
    return ds ? static_cast<int>(ds->strings.size()) : 0;
}

std::optional<std::string> dsGetStringAtIndex(const DsArray* ds, int index)
{
    if (!ds || index < 0 || static_cast<std::size_t>(index) >= ds->strings.size())
        return std::nullopt;
    return ds->strings[static_cast<std::size_t>(index)];
}

int dsReadFromFileStream(DsArray* ds, std::FILE* stream)
{
    if (!ds || !stream)
        return 0;
    try {
        while (const auto piece = read_line_piece(stream, max_read_piece)) {
            const std::string_view raw = up_to_nul(*piece);
            const std::string line = ds->line_mode ? text_mode_line(raw) : strip_newline(raw);
            // Delimiter 0 adds nothing, so without line mode the unsorted text runs together: "a"
            // and "b" on two lines give the text "ab" and the strings "a" and "b". After a failure
            // the lines already added stay.
            if (!dsAppendWithDelimiter(ds, line.c_str(), 0))
                return 0;
            if (!ds->sorted && !ds->line_mode)
                ds->strings.push_back(line);
        }
        // Cutting waits until the whole stream is joined, because a long line arrives in several
        // pieces that must end up as one string.
        if (!ds->sorted && ds->line_mode)
            cut_text_into_lines(*ds);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int dsReadFromFile(DsArray* ds, const char* path)
{
    if (!ds || !path)
        return 0;
    std::FILE* stream = std::fopen(path, "r");
    if (!stream)
        return 0;
    const int result = dsReadFromFileStream(ds, stream);
    // Reached whether or not the read succeeded, since the stream reader reports failure by its
    // result and leaves closing to its caller.
    std::fclose(stream);
    return result;
}

int dsReadFromStdIn(DsArray* ds)
{
    return dsReadFromFileStream(ds, stdin);
}

// The sorted flag stays along with the keys, so the next append is again placed by them;
// dsInitialize is the call that returns the array to unsorted.
void dsFree(DsArray* ds)
{
    if (!ds)
        return;
    ds->text.reset();
    ds->strings.clear();
    ds->strings.shrink_to_fit();
}
