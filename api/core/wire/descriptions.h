// Document descriptions: free text followed by tagged words. The tagged part begins at the
// first word that holds '_'; each tag is a key (the characters before a '_' back to a blank)
// and a value (from after the '_' up to the next tag's key; it may hold blanks). Merging two
// descriptions keeps the first one's text and tags and adds what the second one says beyond
// them.
//
//   KelMergeDesc("Invoice 12 CUST_abc", "Invoice 12 DATE_2001");
//   // "Invoice 12 CUST_abc DATE_2001"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Where the word first stands in the text as a whole word: starting the text or after white
// space, and ending the text or followed by white space. nullopt when it does not, or when
// either is empty.
std::optional<std::size_t> KelStrStr(std::string_view text, std::string_view word);

// The merged description; nullopt when the second adds nothing to the first. Free texts: a
// text that holds the other as a word run wins, different texts are joined with a blank.
// Tags: the first description's tags in order, each with the values of its later duplicates
// (keys compared without regard to case) and of the second description's tags of that key
// merged in like free texts, then the second description's remaining tags.
std::optional<std::string> KelMergeDesc(std::string_view first, std::string_view second);
