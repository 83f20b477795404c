/*
 * Copies, frees and orders NUL-terminated texts behind void pointers; each copy is a char array
 * from new[], which string_word_free gives back with delete[].
 */
#include "base/word_callbacks.h"

#include <cstring>
#include <memory>

void* string_word_dup(const void* text)
{
    const auto* source = static_cast<const char*>(text);
    // The NUL counts too: "abc" takes 4 bytes.
    const std::size_t size = std::strlen(source) + 1;
    auto copy = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(copy.get(), source, size);
    return copy.release();
}

void string_word_free(void* text)
{
    std::unique_ptr<char[]> owned(static_cast<char*>(text));
}

int string_word_compare(const void* a, const void* b)
{
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
