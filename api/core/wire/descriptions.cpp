/*
 * Splits descriptions into free text and tags, merges two of them and writes the result out again.
 * KelMergeDesc drives the work: split parses both sides, merge_text joins free texts and tag
 * values by the same rule, and take_merged folds repeated keys together. A changed flag is carried
 * through all steps and decides whether there is a result at all.
 */
#include "api/core/wire/descriptions.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Leading and trailing blanks removed, inner runs of blanks made one ' '.
std::string squeeze(std::string_view text)
{
    std::string result;
    bool pending_blank = false;
    for (char c : text) {
        if (is_blank(c)) {
            // A blank is only remembered here and written before the next character, so blanks at
            // either end never reach the result.
            pending_blank = !result.empty();
            continue;
        }
        if (pending_blank)
            result += ' ';
        pending_blank = false;
        result += c;
    }
    return result;
}

struct Tag {
    std::string key;
    std::string value;
};

struct Description {
    std::string text;
    std::vector<Tag> tags;
};

Description split(std::string_view description)
{
    // The key of each '_' runs back from it to a blank or an earlier '_'.
    std::vector<std::size_t> underscores;
    std::vector<std::size_t> key_starts;
    for (std::size_t at = 0; at < description.size(); ++at) {
        if (description[at] != '_')
            continue;
        std::size_t start = at;
        // Stopping at an earlier '_' keeps keys from overlapping: in "a_b_c" the second key is
        // "b", not "a_b".
        while (start > 0 && !is_blank(description[start - 1]) && description[start - 1] != '_')
            --start;
        underscores.push_back(at);
        key_starts.push_back(start);
    }
    Description result;
    if (underscores.empty()) {
        result.text = squeeze(description);
        return result;
    }
    result.text = squeeze(description.substr(0, key_starts.front()));
    for (std::size_t i = 0; i < underscores.size(); ++i) {
        const std::size_t value_start = underscores[i] + 1;
        const std::size_t value_end
            = i + 1 < underscores.size() ? key_starts[i + 1] : description.size();
        std::string value = squeeze(
            description.substr(value_start, value_end > value_start ? value_end - value_start : 0));
        // A tag without a value is dropped. In "a_b_c" the word b is already the second key, which
        // leaves "a" empty and only the tag b with value c.
        if (value.empty())
            continue;
        result.tags.push_back(
            {std::string(description.substr(key_starts[i], underscores[i] - key_starts[i])),
                std::move(value)});
    }
    return result;
}

bool same_key(std::string_view a, std::string_view b)
{
    // The casts are needed because tolower is undefined for negative char values; giving both ends
    // makes keys of different length unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

// Merges the second text into the first as free texts merge; true when the first changed.
bool merge_text(std::string& first, const std::string& second)
{
    if (second.empty() || first == second)
        return false;
    // The longer text wins when it contains the shorter as whole words, so "Invoice" and "Invoice
    // 12" give "Invoice 12". The empty case needs its own test, as KelStrStr finds no empty word.
    if (first.empty() || KelStrStr(second, first)) {
        first = second;
        return true;
    }
    if (KelStrStr(first, second))
        return false;
    first = squeeze(first + " " + second);
    return true;
}

// Takes the tag with all later tags of its key out of tags (from position at on), merged.
Tag take_merged(std::vector<Tag>& tags, std::size_t at, bool& changed)
{
    Tag tag = std::move(tags[at]);
    tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(at));
    // After the erase above, position at already holds the following tag, and for the same reason
    // later does not advance when a duplicate is removed.
    for (std::size_t later = at; later < tags.size();) {
        if (!same_key(tags[later].key, tag.key)) {
            ++later;
            continue;
        }
        merge_text(tag.value, tags[later].value);
        // Dropping a duplicate counts as a change even if its value added nothing, because the
        // description then has one tag fewer.
        changed = true;
        tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(later));
    }
    return tag;
}

void append_tag(std::string& result, const Tag& tag)
{
    if (!result.empty())
        result += ' ';
    result += tag.key;
    result += '_';
    result += tag.value;
}

} // namespace

std::optional<std::size_t> KelStrStr(std::string_view text, std::string_view word)
{
    if (text.empty() || word.empty())
        return std::nullopt;
    // A hit inside a longer word does not end the search: for "12" in "123 12" position 0 is
    // rejected and 4 is returned.
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + word.size();
        const bool ends = end == text.size() || std::isspace(static_cast<unsigned char>(text[end]));
        if (starts && ends)
            return at;
    }
    return std::nullopt;
}

std::optional<std::string> KelMergeDesc(std::string_view first, std::string_view second)
{
    Description a = split(first);
    Description b = split(second);
    bool changed = merge_text(a.text, b.text);
    std::string result = a.text;

    while (!a.tags.empty()) {
        Tag tag = take_merged(a.tags, 0, changed);
        for (std::size_t at = 0; at < b.tags.size();) {
            if (!same_key(b.tags[at].key, tag.key)) {
                ++at;
                continue;
            }
            // The merge stands left of the || so that it runs every time; the other way round, it
            // would be skipped once changed is true and the second value would be lost.
            changed = merge_text(tag.value, b.tags[at].value) || changed;
            b.tags.erase(b.tags.begin() + static_cast<std::ptrdiff_t>(at));
        }
        append_tag(result, tag);
    }
    // Tags still left in b have keys that the first description lacks, so each one is a change.
    while (!b.tags.empty()) {
        append_tag(result, take_merged(b.tags, 0, changed));
        changed = true;
    }
    // Blanks squeezed out of the first description do not count as a change, so a caller getting
    // nullopt keeps its text as it was.
    if (!changed)
        return std::nullopt;
    return result;
}
