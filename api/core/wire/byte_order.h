// Big-endian encoding of the protocol's integers into and out of byte arrays.
#pragma once

#include <array>
#include <cstdint>

inline std::array<std::uint8_t, 2> big_endian_16(std::int16_t value)
{
    // Shifting the unsigned form keeps the bit pattern of negative values: -2 becomes 0xFFFE and
    // is stored as FF, FE.
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

inline std::array<std::uint8_t, 4> big_endian_32(std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
        static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

inline std::int16_t from_big_endian_16(const std::array<std::uint8_t, 2>& bytes)
{
    // The detour through 16 unsigned bits restores the sign, so FF, FE gives 65534 and then -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]));
}

inline std::int32_t from_big_endian_32(const std::array<std::uint8_t, 4>& bytes)
{
    // Each high byte is widened first, because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int.
    const std::uint32_t bits = (static_cast<std::uint32_t>(bytes[0]) << 24)
        | (static_cast<std::uint32_t>(bytes[1]) << 16) | (static_cast<std::uint32_t>(bytes[2]) << 8)
        | bytes[3];
    return static_cast<std::int32_t>(bits);
}
