// Test-only reader of a framed Xerox stream: the header, then each record with both of its
// lengths checked, and EBCDIC turned back into ASCII.
#pragma once

#include "spi/output/xerox/xerox_stream.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XeroxRead {
    std::string header;
    std::vector<std::string> records;
    std::string error; // empty when the framing held
};

inline XeroxRead read_xerox_stream(std::string_view bytes)
{
    XeroxRead read;
    if (bytes.size() < 4) {
        read.error = "short header";
        return read;
    }
    read.header = std::string(bytes.substr(0, 4));
    const bool wide = static_cast<unsigned char>(bytes[3]) == 0xFF;
    const std::size_t width = wide ? 2 : 1;
    auto length_at = [&](std::size_t at) {
        std::size_t length = static_cast<unsigned char>(bytes[at]);
        if (wide)
            length |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        return length;
    };
    for (std::size_t at = 4; at < bytes.size();) {
        if (at + width > bytes.size()) {
            read.error = "cut length at " + std::to_string(at);
            return read;
        }
        const std::size_t length = length_at(at);
        if (at + 2 * width + length > bytes.size()) {
            read.error = "cut record at " + std::to_string(at);
            return read;
        }
        if (length_at(at + width + length) != length) {
            read.error = "trailing length differs at " + std::to_string(at);
            return read;
        }
        read.records.emplace_back(bytes.substr(at + width, length));
        at += 2 * width + length;
    }
    return read;
}

// EBCDIC back to ASCII for the characters 0x20..0x7E ('?' for anything else).
inline std::string from_ebcdic(std::string_view ebcdic)
{
    std::array<char, 256> back {};
    back.fill('?');
    for (int c = 0x7E; c >= 0x20; --c)
        back[xerox_ebcdic(static_cast<unsigned char>(c))] = static_cast<char>(c);
    back[xerox_ebcdic('\'')] = '\''; // "`" shares its code
    std::string out;
    for (const char c : ebcdic)
        out += back[static_cast<unsigned char>(c)];
    return out;
}

// The text of a DJDE record (after 0x01 and the EBCDIC marker), read as EBCDIC or ASCII;
// nullopt when the record is not a DJDE.
inline std::optional<std::string> djde_text(const std::string& record, bool ebcdic)
{
    const std::string marker = "\x01" + xerox_ebcdic_text("*D*J*D*E* ");
    if (record.compare(0, marker.size(), marker) != 0)
        return std::nullopt;
    const std::string rest = record.substr(marker.size());
    return ebcdic ? from_ebcdic(rest) : rest;
}
