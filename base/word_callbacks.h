// Callbacks through which the containers (IMap, IQueue) copy, free and order the words they
// hold. The containers never look inside a word; the creator of a template decides what a
// word is. Text words are the common case, so ready-made callbacks for them live here too.
//
//   const IMap names = {.key_dup = string_word_dup, .key_free = string_word_free,
//                       .compare = string_word_compare};
#pragma once

// Makes the copy that a container stores.
using WordDup = void* (*)(const void* word);
// Releases a stored copy.
using WordFree = void (*)(void* word);
// Negative, 0 or positive as a is smaller than, equal to or larger than b.
using WordCompare = int (*)(const void* a, const void* b);

// A copy of a NUL-terminated text; release it with string_word_free.
void* string_word_dup(const void* text);
void string_word_free(void* text);
// Byte order of two NUL-terminated texts, as strcmp orders them.
int string_word_compare(const void* a, const void* b);
