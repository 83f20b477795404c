/*
 * Checks loading a shared library, binding a function by name and moving the owner, with the
 * system maths library as a known good one and an invented name as a missing one.
 */
#include "platform/sys/shared_library.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedLibrary, BindsFunctionsOfALoadedLibrary)
{
    sys::SharedLibrary maths("libm.so.6");
    ASSERT_TRUE(maths.loaded()) << maths.error();
    const auto square_root = maths.function<double (*)(double)>("sqrt");
    ASSERT_NE(square_root, nullptr);
    EXPECT_EQ(square_root(81.0), 9.0);

    // A failed lookup gives null and puts the symbol's name into error(); the library stays
    // loaded, as the move below shows.
    EXPECT_EQ(maths.symbol("kelora_no_such_function"), nullptr);
    EXPECT_NE(maths.error().find("kelora_no_such_function"), std::string::npos);

    sys::SharedLibrary moved = std::move(maths);
    EXPECT_TRUE(moved.loaded());
    // The moved-from object must report itself as not loaded, which leaves one owner of the
    // library.
    EXPECT_FALSE(maths.loaded());
}

TEST(SharedLibrary, MissingLibraryIsNotLoadedAndSaysWhy)
{
    sys::SharedLibrary missing("libkelora-no-such-library.so");
    EXPECT_FALSE(missing.loaded());
    EXPECT_FALSE(missing.error().empty());
    // Looking up a symbol without a library gives null and needs no check of loaded() first.
    EXPECT_EQ(missing.symbol("anything"), nullptr);
}

} // namespace
