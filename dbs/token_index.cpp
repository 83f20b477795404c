#include "dbs/token_index.h"

#include "dbs/engine_binding.h"
#include "dbs/word_keys.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace eb = engine_binding;

namespace {

constexpr std::size_t position_bytes = 4;

std::string_view query_key(const TokenQuery& query, int width, int i)
{
    return {reinterpret_cast<const char*>(query.keys) + static_cast<std::size_t>(i * width),
        static_cast<std::size_t>(width)};
}

std::string_view rarest_key(const TokenQuery& query, int width)
{
    return {reinterpret_cast<const char*>(query.rarest_key), static_cast<std::size_t>(width)};
}

std::string_view walk_key(const TokenQuery& query, int width)
{
    return {reinterpret_cast<const char*>(query.walk_key),
        static_cast<std::size_t>(width) + position_bytes};
}

void set_walk_key(TokenQuery& query, std::string_view key)
{
    std::memset(query.walk_key, 0, sizeof query.walk_key);
    std::memcpy(query.walk_key, key.data(), std::min(key.size(), sizeof query.walk_key));
}

// Number of index keys whose word part is the key.
long count_word(int index, std::string_view key)
{
    std::string low(key);
    std::string high(key);
    low.resize(255, '\0');
    high.resize(255, '\xff');
    const long count = eb::count_range(index, low, high);
    return count < 0 ? -count : count;
}

// The walk key names a candidate when its word part is the rarest word; the candidate
// matches when every other query word is filed under the same position.
bool walk_key_is_rarest(const TokenQuery& query, TokenIndex tokens, const eb::FoundKey& found)
{
    const auto width = static_cast<std::size_t>(tokens.width);
    return found.position != 0 && found.key.size() >= width + position_bytes
        && std::string_view(found.key).substr(0, width) == rarest_key(query, tokens.width);
}

// The index key of a word filed under a position. An index that allows equal keys puts the
// position after the word key itself; one that does not takes it as part of the key.
std::string filed_key(std::string_view word, isam::Position position)
{
    std::string key(word);
    for (int shift = 24; shift >= 0; shift -= 8)
        key.push_back(static_cast<char>((position >> shift) & 0xff));
    return key;
}

bool candidate_matches(const TokenQuery& query, TokenIndex tokens)
{
    const std::string_view walk = walk_key(query, tokens.width);
    const std::string_view word = walk.substr(0, static_cast<std::size_t>(tokens.width));
    const std::string_view position = walk.substr(static_cast<std::size_t>(tokens.width));
    for (int i = 0; i < query.key_count; ++i) {
        const std::string_view key = query_key(query, tokens.width, i);
        if (key == word)
            continue;
        if (eb::find_key(tokens.number, std::string(key) + std::string(position)) == 0)
            return false;
    }
    return true;
}

// Every step must reach a key beyond the last one, so the walk ends on any index: one whose
// keys are longer than a word key and a position would otherwise give the same key back.
isam::Position walk_from(TokenQuery& query, TokenIndex tokens, eb::FoundKey found)
{
    std::string last;
    while (walk_key_is_rarest(query, tokens, found)) {
        if (!last.empty() && found.key <= last)
            return 0;
        last = found.key;
        set_walk_key(query, found.key);
        if (candidate_matches(query, tokens))
            return found.position;
        found = eb::key_after(tokens.number, walk_key(query, tokens.width));
    }
    return 0;
}

} // namespace

int add_text_words(TokenIndex tokens, int field, isam::Position position, std::string_view text)
{
    for (std::string_view word : split_words(text)) {
        if (is_stop_word(word))
            continue;
        const int rc = eb::add_key(
            tokens.number, filed_key(word_key(word, field, tokens.width), position), position);
        if (rc != 0 && rc != eb::code::key_exists)
            return rc;
    }
    return 0;
}

int delete_text_words(TokenIndex tokens, int field, isam::Position position, std::string_view text)
{
    for (std::string_view word : split_words(text)) {
        const int rc = eb::delete_key(
            tokens.number, filed_key(word_key(word, field, tokens.width), position), position);
        if (rc != 0 && rc != eb::code::key_of_other_record && rc != eb::code::key_not_found)
            return rc;
    }
    return 0;
}

void zap_token_index(int number)
{
    for (eb::FoundKey found = eb::first_key(number); found.position != 0;
         found = eb::key_after(number, found.key)) {
        if (eb::delete_key(number, found.key, found.position) != 0)
            return;
    }
}

long load_token_query(TokenQuery& query, TokenIndex tokens, int field, std::string_view text)
{
    const int room = static_cast<int>(sizeof query.keys) / tokens.width;
    query.key_count = 0;
    for (std::string_view word : split_words(text)) {
        if (query.key_count >= room)
            break;
        if (is_stop_word(word))
            continue;
        const std::string key = word_key(word, field, tokens.width);
        std::memcpy(query.keys + query.key_count * tokens.width, key.data(), key.size());
        ++query.key_count;
    }
    if (query.key_count == 0)
        return -1;
    long rarest = -1;
    for (int i = 0; i < query.key_count; ++i) {
        const std::string_view key = query_key(query, tokens.width, i);
        const long count = count_word(tokens.number, key);
        if (rarest < 0 || count < rarest) {
            rarest = count;
            std::memcpy(query.rarest_key, key.data(), key.size());
        }
    }
    return rarest;
}

isam::Position first_token_match(TokenQuery& query, TokenIndex tokens)
{
    if (query.key_count <= 0)
        return 0;
    std::string start(rarest_key(query, tokens.width));
    start.append(position_bytes, '\0');
    set_walk_key(query, start);
    return walk_from(query, tokens, eb::key_at_or_after(tokens.number, start));
}

isam::Position next_token_match(TokenQuery& query, TokenIndex tokens)
{
    if (query.key_count <= 0)
        return 0;
    return walk_from(query, tokens, eb::key_after(tokens.number, walk_key(query, tokens.width)));
}
