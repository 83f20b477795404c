/*
 * Turns a printer settings record into bytes and back, and gives the size of a paper in inches
 * from its code.
 */
#include "platform/print/devmode.h"

#include <cstring>

namespace win {

std::vector<BYTE> devmode_bytes(const DEVMODE& settings)
{
    std::vector<BYTE> bytes(sizeof(DEVMODE));
    std::memcpy(bytes.data(), &settings, sizeof(DEVMODE));
    return bytes;
}

std::optional<DEVMODE> devmode_from_bytes(std::span<const BYTE> bytes)
{
    if (bytes.size() != sizeof(DEVMODE))
        return std::nullopt;
    DEVMODE settings;
    std::memcpy(&settings, bytes.data(), sizeof(DEVMODE));
    // The record holds its own size, so bytes of the right length with another dmSize are refused
    // too.
    if (settings.dmSize != sizeof(DEVMODE))
        return std::nullopt;
    // Ends a name that fills all 32 bytes, so that string reads stay inside the array.
    settings.dmDeviceName[CCHDEVICENAME - 1] = '\0';
    return settings;
}

PaperInches paper_inches(short paper)
{
    switch (paper) {
    case DMPAPER_LEGAL:
        return {8.5, 14};
    case DMPAPER_EXECUTIVE:
        return {7.25, 10.5};
    case DMPAPER_A4:
        return {210 / 25.4, 297 / 25.4};
    case DMPAPER_B5:
        return {182 / 25.4, 257 / 25.4};
    default:
        return {8.5, 11};
    }
}

} // namespace win
