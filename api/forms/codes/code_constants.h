// The constants of the verification code and of the form-file scrambler. Every program that
// writes or checks a sheaf file's verify line, a data stream's verify command or a scrambled
// form definition file must use exactly these values: stored form files and sheaf files depend
// on them, so they are never changed. Both transformations are obfuscation, not protection:
// the values are public in every program, so nothing may treat a matching code as proof of
// who wrote a file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace form_code_constants {

// The code buffer starts as the first characters of this text (13 lower-case letters).
inline constexpr std::string_view verify_seed = "quillandember";
// A code byte b becomes verify_alphabet[b % 33] unless the flags ask for letters or digits.
inline constexpr std::string_view verify_alphabet = "7k2m9q4x8w3r6t5z1v0bnhpcdfgjlsyae";
// The accumulator's value at the start of every code.
inline constexpr std::uint8_t verify_start = 0xA7;
// The mixing step: the sum is shifted left by one and the bit shifted in is the XOR of these
// two bits of the sum.
inline constexpr int verify_feedback_bit_a = 7;
inline constexpr int verify_feedback_bit_b = 5;

// The scrambler's key phrase: 48 letters, one blank and two full stops, each taking part by
// its character code.
inline constexpr std::string_view scrambler_key
    = "Saltmarshherons.waitbytheslowgreyestuary Tidesturn.";
// The "previous plain letter" before the first letter of a text.
inline constexpr char scrambler_start_letter = 'M';
// The letter counter runs modulo this number.
inline constexpr int scrambler_counter_modulus = 7;

inline constexpr std::size_t verify_code_length = 13;

static_assert(verify_seed.size() == verify_code_length);
static_assert(verify_alphabet.size() == 33);
static_assert(scrambler_key.size() == 51);

} // namespace form_code_constants
