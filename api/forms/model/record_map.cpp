/*
 * Compares keys for the named maps: each order is a plain text comparison, wrapped to fit IMap's
 * untyped callback and picked by key_compare_callback.
 */
#include "api/forms/model/record_map.h"

#include "api/core/services/c_number_text.h"

#include <cstring>

int wildcard_key_compare(const char* a, const char* b)
{
    while (*a && *b) {
        if (*a == '*') {
            // "a.*.c" against "a.bb.c": the star is passed, "bb" is skipped, ".c" equals ".c", so
            // the result is 0.
            ++a;
            while (*b && *b != '.')
                ++b;
            continue;
        }
        if (*b == '*') {
            ++b;
            while (*a && *a != '.')
                ++a;
            continue;
        }
        if (*a != *b)
            break;
        ++a;
        ++b;
    }
    // "G" against "G*" leaves "" and "*", so these two are not equal.
    return std::strcmp(a, b);
}

int numeric_key_compare(const char* a, const char* b)
{
    // Compared rather than subtracted: the difference of two large integers would overflow.
    const int number_a = leading_int(a);
    const int number_b = leading_int(b);
    if (number_a != number_b)
        return number_a < number_b ? -1 : 1;
    // "2" sorts before "10"; "07" and "7" tie as numbers and are told apart here.
    return std::strcmp(a, b);
}

int wildcard_word_compare(const void* a, const void* b)
{
    return wildcard_key_compare(static_cast<const char*>(a), static_cast<const char*>(b));
}

int numeric_word_compare(const void* a, const void* b)
{
    return numeric_key_compare(static_cast<const char*>(a), static_cast<const char*>(b));
}

WordCompare key_compare_callback(KeyOrder order)
{
    switch (order) {
    case KeyOrder::wildcard:
        return wildcard_word_compare;
    case KeyOrder::numeric:
        return numeric_word_compare;
    case KeyOrder::text:
        break;
    }
    return string_word_compare;
}
