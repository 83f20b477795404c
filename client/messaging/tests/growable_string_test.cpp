/*
 * Checks a C-style growable string: an IString record holding a capacity, a length and a
 * zero-filled buffer, changed through the IString functions. The tests append plain, partial and
 * formatted texts and then compare the content, the length, the capacity and the bytes behind the
 * text. Failure is tested by swapping the reallocation function for one that refuses, and by
 * records that claim lengths near the int32 limit. In both situations the call must answer 0 and
 * leave the string as it was.
 */
#include "client/messaging/mail/growable_string.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <wchar.h>

namespace {

// The bytes after the text, up to the capacity, are all zero.
void expect_zero_tail(const IString* string)
{
    // Capacity has to exceed the length, since the terminating NUL needs a byte of its own. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_GT(string->capacity, string->length);
    for (int32_t i = string->length; i < string->capacity; ++i)
        ASSERT_EQ(string->buffer[i], '\0') << "byte " << i << " of " << string->capacity;
}

struct GrowthCase {
    std::string name;
    std::vector<int> appends; // character counts appended one after another
    int capacity;
};

} // namespace

TEST(GrowableString, GrowsInStepsOf200)
{
    // Capacity starts at 200 and grows in steps of 200 until the text and its NUL fit. 199
    // characters need 200 bytes and stay; one more needs 201 and gives 400. 200 + 199 = 399
    // characters need exactly 400, and 1 + 1000 need 1002, which takes several steps to 1200.
    const std::vector<GrowthCase> cases {
        {"new string", {}, 200},
        {"199 keep 200", {199}, 200},
        {"one more gives 400", {199, 1}, 400},
        {"450 at once give 600", {450}, 600},
        {"exactly 399 after 200", {200, 199}, 400},
        {"several steps at once", {1, 1000}, 1200},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        IStringPtr string(IStringInit());
        ASSERT_TRUE(string);
        std::string expected;
        char letter = 'a';
        for (int count : c.appends) {
            // Each piece gets its own letter, so a piece that is lost, overwritten or out of order
            // shows in the comparison.
            const std::string piece(static_cast<std::size_t>(count), letter++);
            ASSERT_EQ(IStringAdd(string.get(), piece.c_str()), 1);
            expected += piece;
            // Checked after each append, because growth adds bytes that must be zero as well.
            expect_zero_tail(string.get());
        }
        EXPECT_EQ(IStringGetCapacity(string.get()), c.capacity);
        EXPECT_EQ(IStringGetLength(string.get()), static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(IStringGetBuffer(string.get())), expected);
    }
}

TEST(GrowableString, FormatsTextsOfAnyLength)
{
    IStringPtr string(IStringInit());
    const std::string long_text(5000, 'x');
    ASSERT_EQ(IStringAddFmt(string.get(), "%d;", 42), 1);
    ASSERT_EQ(IStringAddFmt(string.get(), "<%s>", long_text.c_str()), 1);
    ASSERT_EQ(IStringAddFmt(string.get(), "%4095s|", "y"), 1); // 4096 formatted: the second pass
    EXPECT_EQ(std::string(IStringGetBuffer(string.get())),
        "42;<" + long_text + ">" + std::string(4094, ' ') + "y|");
    // 3 + 5002 + 4096 = 9101 characters, 9102 bytes with the NUL, so the next step is 9200.
    EXPECT_EQ(IStringGetCapacity(string.get()), 9200);
    expect_zero_tail(string.get());

    // A text the format cannot encode (a lone surrogate in the C locale) is a format error.
    const wchar_t unencodable[] = {static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(IStringAddFmt(string.get(), "%ls", unencodable), 0);
    // The failed format added nothing: the length is still that of the three texts before.
    EXPECT_EQ(IStringGetLength(string.get()), 9101);
}

TEST(GrowableString, AppendsAPrefixOfAText)
{
    IStringPtr string(IStringInit());
    EXPECT_EQ(IStringAdd2(string.get(), "abcdef", 3), 1);
    // A count of 0 succeeds and adds nothing, whereas the negative count below is refused.
    EXPECT_EQ(IStringAdd2(string.get(), "xyz", 0), 1);
    // A text shorter than n stops at its NUL: nothing past it is read.
    const char short_text[] = {'h', 'i', '\0'};
    EXPECT_EQ(IStringAdd2(string.get(), short_text, 1000), 1);
    EXPECT_EQ(std::string(IStringGetBuffer(string.get())), "abchi");
    EXPECT_EQ(IStringGetLength(string.get()), 5);
    EXPECT_EQ(IStringAdd2(string.get(), "abc", -1), 0);
    expect_zero_tail(string.get());
}

TEST(GrowableString, MissingStringOrTextAnswersZero)
{
    IStringPtr string(IStringInit());
    EXPECT_EQ(IStringAdd(nullptr, "a"), 0);
    EXPECT_EQ(IStringAdd(string.get(), nullptr), 0);
    EXPECT_EQ(IStringAdd2(nullptr, "a", 1), 0);
    EXPECT_EQ(IStringAdd2(string.get(), nullptr, 1), 0);
    EXPECT_EQ(IStringAddFmt(nullptr, "%d", 1), 0);
    EXPECT_EQ(IStringSetMinCapacity(nullptr, 10), 0);
    EXPECT_EQ(IStringGetLength(nullptr), 0);
    EXPECT_EQ(IStringGetCapacity(nullptr), 0);
    EXPECT_EQ(IStringGetBuffer(nullptr), nullptr);
    // These two return nothing; the check is that null does not crash them.
    IStringSetBlank(nullptr);
    IStringDestroy(nullptr);
    // The refused calls above must not have changed the valid string.
    EXPECT_EQ(IStringGetLength(string.get()), 0);
}

TEST(GrowableString, SetsMinimumCapacityAndBlanks)
{
    IStringPtr string(IStringInit());
    ASSERT_EQ(IStringAdd(string.get(), "hello"), 1);
    // The request is a minimum: 150 is already met by 200, so the call succeeds without shrinking.
    EXPECT_EQ(IStringSetMinCapacity(string.get(), 150), 1);
    EXPECT_EQ(IStringGetCapacity(string.get()), 200);
    EXPECT_EQ(IStringSetMinCapacity(string.get(), 777), 1);
    // An explicit request is taken exactly and not rounded up to a step of 200, which would be
    // 800.
    EXPECT_EQ(IStringGetCapacity(string.get()), 777);
    EXPECT_EQ(std::string(IStringGetBuffer(string.get())), "hello");
    expect_zero_tail(string.get());

    IStringSetBlank(string.get());
    EXPECT_EQ(IStringGetLength(string.get()), 0);
    EXPECT_EQ(IStringGetCapacity(string.get()), 777);
    // Compares all 777 bytes, NULs included, since blanking must clear the old text and not just
    // its first byte.
    EXPECT_EQ(std::string(IStringGetBuffer(string.get()), 777), std::string(777, '\0'));
}

namespace {

int refused_requests = 0;

// Stands in for realloc: it counts the request and fails it, leaving the old block untouched as a
// failed realloc does.
void* refuse_memory(void*, std::size_t)
{
    ++refused_requests;
    return nullptr;
}

// Refuses memory for as long as the object lives. The function is shared by all strings, so the
// destructor takes it back even when an ASSERT leaves the scope early.
struct RefusedMemory {
    RefusedMemory() { IStringSetReallocate(refuse_memory); }
    ~RefusedMemory() { IStringSetReallocate(nullptr); }
};

} // namespace

TEST(GrowableString, FailedGrowthKeepsTheString)
{
    IStringPtr string(IStringInit());
    const std::string start(150, 's');
    ASSERT_EQ(IStringAdd(string.get(), start.c_str()), 1);
    char* const buffer = IStringGetBuffer(string.get());
    {
        // The 150 characters fit in 200 bytes, but 100 or 60 more do not (251 and 211 bytes with
        // the NUL), so each of these appends needs memory.
        const RefusedMemory refused;
        const std::string more(100, 'm');
        EXPECT_EQ(IStringAdd(string.get(), more.c_str()), 0);
        EXPECT_EQ(IStringAdd2(string.get(), more.c_str(), 60), 0);
        EXPECT_EQ(IStringAddFmt(string.get(), "%s", more.c_str()), 0);
        EXPECT_EQ(IStringSetMinCapacity(string.get(), 1000), 0);
        EXPECT_EQ(IStringInit(), nullptr);
        // What fits needs no memory.
        EXPECT_EQ(IStringAdd(string.get(), "fits"), 1);
    }
    // The same address and capacity show that no failed call replaced the buffer.
    EXPECT_EQ(IStringGetBuffer(string.get()), buffer);
    EXPECT_EQ(IStringGetCapacity(string.get()), 200);
    EXPECT_EQ(std::string(buffer), start + "fits");
    expect_zero_tail(string.get());
}

TEST(GrowableString, LengthNeverPassesTheLargestInt32)
{
    // A record that claims a length near the limit over a small real buffer: an append that
    // would pass the limit must answer 0 before it writes anything.
    char buffer[64] = "kept";
    IString near_limit {INT32_MAX - 10, INT32_MAX - 20, buffer};
    // Length INT32_MAX - 20 plus 20 characters is exactly INT32_MAX, which leaves no room for the
    // NUL. The record lies on the stack over 64 real bytes, so a write at the claimed length would
    // land far outside.
    const std::string piece(20, 'p');
    EXPECT_EQ(IStringAdd(&near_limit, piece.c_str()), 0);
    EXPECT_EQ(IStringAdd2(&near_limit, piece.c_str(), 20), 0);
    EXPECT_EQ(IStringAddFmt(&near_limit, "%s", piece.c_str()), 0);
    EXPECT_EQ(near_limit.length, INT32_MAX - 20);
    EXPECT_EQ(near_limit.capacity, INT32_MAX - 10);
    EXPECT_STREQ(buffer, "kept");

    // Growth whose 200-byte step would pass the limit answers 0 too, without reallocating.
    IString step_too_far {INT32_MAX - 150, INT32_MAX - 160, buffer};
    const RefusedMemory refused;
    // Reset because the counter is shared with the test above. Here the text itself would fit
    // below the limit, at INT32_MAX - 140, but capacity INT32_MAX - 150 plus 200 would not, so the
    // refusal must come before any request.
    refused_requests = 0;
    EXPECT_EQ(IStringAdd(&step_too_far, piece.c_str()), 0);
    EXPECT_EQ(refused_requests, 0);
    EXPECT_EQ(step_too_far.capacity, INT32_MAX - 150);
    EXPECT_EQ(step_too_far.buffer, buffer);
}
