/*
 * Folds a byte sequence into a few code bytes and renders them as text. An 8-bit accumulator is
 * XORed into the code bytes in rotation, and both it and the position carry over between calls, so
 * a text may be fed in pieces of any size. finish changes the same state, so call it once, after
 * the last byte.
 */
#include "api/forms/codes/verify_code.h"

#include "api/forms/codes/code_constants.h"

#include <algorithm>
#include <cctype>

using namespace form_code_constants;

VerifyCode::VerifyCode(int length)
    : length_(std::clamp(length, 1, static_cast<int>(verify_code_length)))
    , accumulator_(verify_start)
{
    for (int i = 0; i < length_; ++i)
        code_[i] = static_cast<std::uint8_t>(verify_seed[i]);
}

// Shifts the value left by one within its 8 bits, feeding back the XOR of two of its bits.
std::uint8_t VerifyCode::mix(std::uint8_t value) const
{
    const unsigned feedback
        = ((value >> verify_feedback_bit_a) ^ (value >> verify_feedback_bit_b)) & 1u;
    return static_cast<std::uint8_t>((value << 1) | feedback);
}

void VerifyCode::add_byte(std::uint8_t byte)
{
    if (byte == '\n' || byte == '\r')
        return;
    // The sum wraps at 8 bits: for a first byte 0x62, 0xA7 + 0x62 gives 0x09, mix makes it 0x12,
    // and code byte 0x71 becomes 0x63.
    accumulator_ = mix(static_cast<std::uint8_t>(accumulator_ + byte));
    code_[position_] ^= accumulator_;
    position_ = (position_ + 1) % length_;
}

void VerifyCode::add(std::string_view bytes)
{
    for (const char c : bytes)
        add_byte(static_cast<std::uint8_t>(c));
}

std::string VerifyCode::finish(int flags)
{
    // Reaches every position, so even characters that a short text never got to depend on the
    // whole input.
    for (int p = 0; p < length_; ++p) {
        accumulator_ = mix(accumulator_);
        code_[p] ^= accumulator_;
    }
    std::string text;
    for (int p = 0; p < length_; ++p) {
        const unsigned b = code_[p];
        char c;
        if (flags & verify_flag_letters)
            c = static_cast<char>('a' + b % 26);
        else if (flags & verify_flag_digits)
            c = static_cast<char>('0' + b % 10);
        else
            c = verify_alphabet[b % verify_alphabet.size()];
        if (flags & verify_flag_upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        text += c;
    }
    return text;
}
