// The verification code: a short checksum text over a byte sequence that ignores carriage
// returns and line feeds, so a file keeps its code when its line ends change. Sheaf files
// carry it in their first line and data streams in their verify command. It is a checksum
// with public constants, not a signature: anyone can compute a matching code.
//
//   VerifyCode code(13);
//   code.add("body text");
//   std::string text = code.finish(0);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class VerifyCode {
public:
    // length is 1 to 13.
    explicit VerifyCode(int length);

    void add(std::string_view bytes);
    void add_byte(std::uint8_t byte);
    // Runs the finishing pass and turns the code bytes into characters by the flags: 2 lower
    // case letters, 4 (without 2) digits, neither the code alphabet; 32 then upper case.
    std::string finish(int flags);

private:
    std::uint8_t mix(std::uint8_t value) const;

    std::array<std::uint8_t, 13> code_ {};
    int length_ = 0;
    int position_ = 0;
    std::uint8_t accumulator_ = 0;
};

// Flag bits of VerifyCode::finish and KelVerify.
inline constexpr int verify_flag_letters = 2;
inline constexpr int verify_flag_digits = 4;
inline constexpr int verify_flag_upper = 32;
