/*
 * Steps through the password and the 13-byte area as two separate rings for 100 rounds, so the
 * first nine bytes are rewritten eight times and the last four seven times.
 */
#include "api/core/wire/password_scramble.h"

#include "api/core/wire/scramble_constants.h"

std::string KelEncrypt(std::string_view password)
{
    namespace scramble = password_scramble;
    std::string area(scramble::mixing_text);
    int accumulator = scramble::accumulator_start;
    std::size_t p = 0;
    std::size_t q = 0;
    for (int round = 0; round < scramble::rounds; ++round) {
        if (p >= password.size())
            p = 0;
        if (q >= area.size())
            q = 0;
        // An empty password mixes in its terminator.
        const char byte = password.empty() ? '\0' : password[p];
        accumulator = scramble::mix(accumulator, static_cast<signed char>(byte));
        const auto mixed = static_cast<unsigned char>(area[q]) ^ (accumulator & 0xFF);
        area[q] = static_cast<char>(mixed | 0x80);
        ++p;
        ++q;
    }
    for (char& c : area) {
        // Forcing bit 0x40 on gives 64 to 127, and taking 4 off gives 60 to 123.
        const int printable = ((static_cast<unsigned char>(c) & 0x7F) | 0x40) - 4;
        c = static_cast<char>(printable);
    }
    return area;
}
