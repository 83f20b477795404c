// IString: a growable text of the e-mail library, grown in steps of 200 bytes. Its buffer
// is always NUL-terminated and every byte after the text is zero. The caller owns what
// IStringInit returns and frees it with IStringDestroy (IStringPtr does so by itself).
//
//   IStringPtr ids(IStringInit());
//   IStringAddFmt(ids.get(), "%s;", id);
//   send_to(IStringGetBuffer(ids.get()));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct IString {
    int32_t capacity; // bytes of the buffer
    int32_t length; // characters held
    char* buffer;
};

// A new string of capacity 200, length 0 and a zeroed buffer; null when memory runs out.
IString* IStringInit();
// Frees the buffer and the record; null is ignored.
void IStringDestroy(IString* string);

// Appends the text. 1 when appended; 0 for a missing string or text, when memory runs out
// or when the length would pass the largest int32 (the string is then unchanged).
int IStringAdd(IString* string, const char* text);
// Appends the printf-formatted text, of any length. 0 as IStringAdd, or for a format error.
int IStringAddFmt(IString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends the first n characters of the text (fewer when a NUL comes first). n = 0 appends
// nothing and answers 1; otherwise as IStringAdd (0 also for a negative n).
int IStringAdd2(IString* string, const char* text, int n);
// 1 when the capacity is at least n afterwards (grown to exactly n, the new part zeroed);
// 0 for a missing string or when memory runs out.
int IStringSetMinCapacity(IString* string, int n);
// Length 0 and the whole buffer zeroed; null is ignored.
void IStringSetBlank(IString* string);

int IStringGetLength(const IString* string);
int IStringGetCapacity(const IString* string);
char* IStringGetBuffer(const IString* string);

struct IStringDeleter {
    void operator()(IString* string) const { IStringDestroy(string); }
};
using IStringPtr = std::unique_ptr<IString, IStringDeleter>;

// For tests: the function the module grows buffers with (realloc's contract); null
// restores realloc. Answers the previous one.
using IStringReallocate = void* (*)(void* block, std::size_t size);
IStringReallocate IStringSetReallocate(IStringReallocate reallocate);
