// A printer's settings record: the fields the system reads and changes (orientation, paper,
// two-sided printing, colour, copies), with the mask that says which of them a record sets.
// It is a plain record of fixed size, so that it can be kept as bytes (the print set-up
// dialog hands settings back that way) and copied whole.
//
//   win::DEVMODE settings = ...;
//   settings.dmFields |= win::DM_ORIENTATION;
//   settings.dmOrientation = win::DMORIENT_LANDSCAPE;
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace win {

inline constexpr DWORD DM_ORIENTATION = 0x00000001;
inline constexpr DWORD DM_PAPERSIZE = 0x00000002;
inline constexpr DWORD DM_COPIES = 0x00000100;
inline constexpr DWORD DM_PRINTQUALITY = 0x00000400;
inline constexpr DWORD DM_COLOR = 0x00000800;
inline constexpr DWORD DM_DUPLEX = 0x00001000;

inline constexpr short DMORIENT_PORTRAIT = 1;
inline constexpr short DMORIENT_LANDSCAPE = 2;

inline constexpr short DMPAPER_LETTER = 1;
inline constexpr short DMPAPER_LEGAL = 5;
inline constexpr short DMPAPER_EXECUTIVE = 7;
inline constexpr short DMPAPER_A4 = 9;
inline constexpr short DMPAPER_B5 = 13;

inline constexpr short DMDUP_SIMPLEX = 1;
inline constexpr short DMDUP_VERTICAL = 2; // long-edge binding
inline constexpr short DMDUP_HORIZONTAL = 3; // short-edge binding

inline constexpr short DMCOLOR_MONOCHROME = 1;
inline constexpr short DMCOLOR_COLOR = 2;

inline constexpr int CCHDEVICENAME = 32;

struct DEVMODE {
    char dmDeviceName[CCHDEVICENAME] = {};
    WORD dmSpecVersion = 0x0401;
    WORD dmSize = sizeof(DEVMODE);
    DWORD dmFields = 0;
    short dmOrientation = DMORIENT_PORTRAIT;
    short dmPaperSize = DMPAPER_LETTER;
    short dmCopies = 1;
    short dmPrintQuality = 300; // dots per inch
    short dmColor = DMCOLOR_MONOCHROME;
    short dmDuplex = DMDUP_SIMPLEX;
};

// The record as bytes and back; nullopt for bytes that are no settings record.
std::vector<BYTE> devmode_bytes(const DEVMODE& settings);
std::optional<DEVMODE> devmode_from_bytes(std::span<const BYTE> bytes);

// The paper's size in inches (width, height, portrait); letter for an unknown paper.
struct PaperInches {
    double width = 8.5;
    double height = 11;
};
PaperInches paper_inches(short paper);

} // namespace win
