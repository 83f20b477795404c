/*
 * Packs an exit code into one byte and unpacks it again.
 */
#include "platform/sys/exit_code.h"

namespace sys {

namespace {

constexpr int high_byte_base = 128;
constexpr int largest_high_byte = 126;
constexpr int failed_status = 255;

} // namespace

int encode_exit_code(int code)
{
    if (code >= 0 && code <= high_byte_base)
        return code;
    // 512 gives 128 + 2 = 130; a factor of 127 would give 255, which already means failure, so 126
    // is the largest.
    if (code > 0 && code % 256 == 0 && code / 256 <= largest_high_byte)
        return high_byte_base + code / 256;
    return failed_status;
}

int decode_exit_status(int status)
{
    status &= 0xFF;
    if (status <= high_byte_base)
        return status;
    if (status == failed_status)
        return -1;
    return (status - high_byte_base) * 256;
}

} // namespace sys
