/*
 * Keeps text in a heap buffer that grows as text is appended. The public add functions check their
 * arguments and measure the text, then share one append step that makes room before it copies.
 * Bytes beyond the text are kept zero, and this is what terminates the string, since appending
 * writes no NUL. Buffer growth passes through a replaceable function shared by the whole process,
 * so that running out of memory can be provoked.
 */
#include "client/messaging/mail/growable_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

constexpr int32_t growth_step = 200;
constexpr int64_t largest_capacity = std::numeric_limits<int32_t>::max();

IStringReallocate& reallocate_function()
{
    static IStringReallocate function = nullptr;
    return function;
}

void* reallocate(void* block, std::size_t size)
{
    const IStringReallocate hook = reallocate_function();
    return hook ? hook(block, size) : std::realloc(block, size);
}

// Gives the string exactly new_capacity bytes, the new part zeroed. The string is left
// as it was when memory runs out.
bool grow_to(IString* string, int32_t new_capacity)
{
    // The old pointer stays in the string until the call has succeeded, because a failed realloc
    // leaves the old block valid.
    void* grown = reallocate(string->buffer, static_cast<std::size_t>(new_capacity));
    if (!grown)
        return false;
    string->buffer = static_cast<char*>(grown);
    // The old capacity marks where the new bytes begin, so it may be updated only afterwards. The
    // new capacity must not be below the old one.
    std::memset(string->buffer + string->capacity, 0,
        static_cast<std::size_t>(new_capacity - string->capacity));
    string->capacity = new_capacity;
    return true;
}

// Appends count characters that the caller has measured.
int append(IString* string, const char* text, std::size_t count)
{
    // Counted in 64 bits, with one byte for the NUL, so the sum cannot wrap before it is compared
    // with the limit.
    const int64_t needed = int64_t {string->length} + static_cast<int64_t>(count) + 1;
    if (static_cast<int64_t>(count) >= largest_capacity || needed > largest_capacity)
        return 0;
    if (needed > string->capacity) {
        // Rounds the shortfall up to whole steps. 500 characters in a new string need 501 bytes,
        // 301 more than 200, which makes 2 steps and a capacity of 600.
        const int64_t steps = (needed - string->capacity + growth_step - 1) / growth_step;
        const int64_t new_capacity = string->capacity + steps * growth_step;
        if (new_capacity > largest_capacity || !grow_to(string, static_cast<int32_t>(new_capacity)))
            return 0;
    }
    std::memcpy(string->buffer + string->length, text, count);
    string->length += static_cast<int32_t>(count);
    return 1;
}

} // namespace

IString* IStringInit()
{
    auto* string = static_cast<IString*>(std::malloc(sizeof(IString)));
    if (!string)
        return nullptr;
    string->buffer = static_cast<char*>(reallocate(nullptr, growth_step));
    // The record is useless without its buffer, so it is released before null is answered.
    if (!string->buffer) {
        std::free(string);
        return nullptr;
    }
    std::memset(string->buffer, 0, growth_step);
    string->capacity = growth_step;
    string->length = 0;
    return string;
}

void IStringDestroy(IString* string)
{
    if (!string)
        return;
    // Released with std::free, so a replacement growth function must hand out blocks that free
    // accepts.
    std::free(string->buffer);
    std::free(string);
}

int IStringAdd(IString* string, const char* text)
{
    if (!string || !text)
        return 0;
    return append(string, text, std::strlen(text));
}

int IStringAdd2(IString* string, const char* text, int n)
{
    if (!string || !text || n < 0)
        return 0;
    if (n == 0)
        return 1;
    // Looks at no more than n bytes, so the text needs no NUL within them.
    return append(string, text, ::strnlen(text, static_cast<std::size_t>(n)));
}

int IStringAddFmt(IString* string, const char* format, ...)
{
    if (!string || !format)
        return 0;
    char first[4096];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first formatting pass uses up its argument list; a second pass needs this copy. Each way
    // out must end the copy as well.
    va_copy(again, arguments);
    const int needed = std::vsnprintf(first, sizeof first, format, arguments);
    va_end(arguments);
    if (needed < 0) {
        va_end(again);
        return 0;
    }
    // The measured length excludes the NUL: 4095 characters still fit the local buffer, 4096 take
    // the second pass.
    if (static_cast<std::size_t>(needed) < sizeof first) {
        va_end(again);
        return append(string, first, static_cast<std::size_t>(needed));
    }
    std::string whole(static_cast<std::size_t>(needed), '\0');
    const int written = std::vsnprintf(whole.data(), whole.size() + 1, format, again);
    va_end(again);
    if (written != needed)
        return 0;
    return append(string, whole.data(), whole.size());
}

int IStringSetMinCapacity(IString* string, int n)
{
    if (!string)
        return 0;
    // A zero or negative n also ends here and answers 1.
    if (n <= string->capacity)
        return 1;
    return grow_to(string, n) ? 1 : 0;
}

void IStringSetBlank(IString* string)
{
    if (!string)
        return;
    // Clearing only the first byte would not do, because a later, shorter text relies on zeros
    // behind it. The capacity is kept.
    std::memset(string->buffer, 0, static_cast<std::size_t>(string->capacity));
    string->length = 0;
}

int IStringGetLength(const IString* string)
{
    return string ? string->length : 0;
}

int IStringGetCapacity(const IString* string)
{
    return string ? string->capacity : 0;
}

char* IStringGetBuffer(const IString* string)
{
    return string ? string->buffer : nullptr;
}

IStringReallocate IStringSetReallocate(IStringReallocate function)
{
    const IStringReallocate previous = reallocate_function();
    reallocate_function() = function;
    return previous;
}
