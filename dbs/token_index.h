// The word-token index on the engine: an index whose keys are word keys (word_keys.h)
// followed by the position of the record that holds the word. Adding a record's text files
// one key per word; a query of several words walks the keys of its rarest word and keeps
// the positions under which every other query word is filed too. The query's progress lives
// in a TokenQuery so that each client connection has its own.
//
//   TokenIndex tokens {index_number, 4};
//   add_text_words(tokens, field, position, "Meet the Smiths");
//   TokenQuery query {};
//   load_token_query(query, tokens, field, "smiths");
//   for (auto at = first_token_match(query, tokens); at;
//        at = next_token_match(query, tokens))
//       read(at);
#pragma once

#include "dbs/dbs_interface.h"
#include "platform/isam/definition.h"

#include <cstdint>
#include <string_view>

// The query of one connection: its word keys (room for 100 four-byte or 50 eight-byte keys;
// further words are ignored), the rarest of them and the last index key visited.
using TokenQuery = DbsTokenQuery;

struct TokenIndex {
    int number = -1; // the engine's number of the index
    int width = 4; // bytes of a word key: 4 or 8
};

// Files every word of the text that is not a stop word under the position; a key that is
// there already is passed over. 0, or the answer of the first refused key.
int add_text_words(TokenIndex tokens, int field, isam::Position position, std::string_view text);
// Removes the keys of every word of the text (stop words too) filed under the position;
// missing keys are passed over. 0, or the answer of the first failed deletion.
int delete_text_words(TokenIndex tokens, int field, isam::Position position, std::string_view text);
// Deletes the index's keys from the first on, up to the first deletion that fails.
void zap_token_index(int number);

// Puts the query's word keys into the query and picks the rarest (the earliest of the
// smallest key counts). Its count, or -1 when the text has no word to look for.
long load_token_query(TokenQuery& query, TokenIndex tokens, int field, std::string_view text);
// The position of the first (next) record that holds every word of the loaded query; 0
// when none.
isam::Position first_token_match(TokenQuery& query, TokenIndex tokens);
isam::Position next_token_match(TokenQuery& query, TokenIndex tokens);
