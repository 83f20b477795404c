/*
 * Makes one memory device context, showing that the library links and runs.
 */
#include "platform/win/gdi/gdi.h"

#include <gtest/gtest.h>

TEST(Smoke, Builds)
{
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    EXPECT_TRUE(dc);
}
