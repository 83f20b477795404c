// The constants of the password scramble (KelEncrypt). Stored passwords are kept and compared
// in scrambled form, so every program and server that stores or compares them must scramble
// with exactly these values: they live here alone, and whoever needs them includes this file.
// The scramble hides a password from a casual look at a record; it is not a cryptographic
// hash (it has no salt and is easy to reverse by trying), so scrambled texts are still treated
// as secrets.
#pragma once

#include <cstdint>
#include <string_view>

namespace password_scramble {

// Length of a scrambled text.
inline constexpr int length = 13;
// Fills the result before the password is mixed in.
inline constexpr std::string_view mixing_text = "q7Lm2VxR9dKe4";
static_assert(mixing_text.size() == length, "the mixing text fills the result exactly");
// The accumulator's value before the first byte.
inline constexpr int accumulator_start = 0xA5;
// Bytes mixed in: the password is walked round until this many were taken.
inline constexpr int rounds = 100;
// The feedback bit of the mixing step is the XOR of these two bits of the low byte.
inline constexpr int feedback_tap_high = 7;
inline constexpr int feedback_tap_low = 3;

// One mixing step: adds the byte (as a signed value), then shifts the low 8 bits of the
// accumulator left by one, the feedback bit coming in at the bottom.
constexpr int mix(int accumulator, signed char byte)
{
    const int sum = (accumulator + byte) & 0xFF;
    const int feedback = ((sum >> feedback_tap_high) ^ (sum >> feedback_tap_low)) & 1;
    return ((sum << 1) | feedback) & 0xFF;
}

} // namespace password_scramble
