/*
 * Checks each code's exit status and what is read back from it.
 */
#include "platform/sys/exit_code.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitCode, CodesTravelThroughTheEightBitStatus)
{
    struct Case {
        int code;
        int status;
        int read_back;
    };
    // 0 to 128 travel unchanged and 256 times k as 128 + k: 2816 is 11 times 256, so 139. Codes
    // that fit neither become 255, read back as -1.
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {128, 128, 128},
        {256, 129, 256},
        {512, 130, 512},
        {1024, 132, 1024},
        {2816, 139, 2816},
        {126 * 256, 254, 126 * 256},
        {-1, 255, -1},
        {200, 255, -1},
        {127 * 256, 255, -1},
        {2817, 255, -1},
        {-256, 255, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sys::encode_exit_code(c.code), c.status) << c.code;
        EXPECT_EQ(sys::decode_exit_status(sys::encode_exit_code(c.code)), c.read_back) << c.code;
    }
}

} // namespace
