// The OCR zone types: the character classes a recognition zone may expect, with the labels
// the zone-type list boxes show, in the order they are shown. Several codes share a label
// (Dictionary: DIC, A, AN; Digital: DIG, N).
#pragma once

#include <array>
#include <string_view>

struct ZoneType {
    std::string_view label;
    std::string_view code;
};

inline constexpr std::array<ZoneType, 17> ZoneTypeTable = {{
    {"Dictionary", "DIC"},
    {"Dictionary", "A"},
    {"Dictionary", "AN"},
    {"Numeric", "NUM"},
    {"Roman Numeral", "ROM"},
    {"Date", "DAT"},
    {"Time", "TIM"},
    {"Currency", "MON"},
    {"SSN", "SSN"},
    {"Phone", "PHN"},
    {"Terminal Dot", "TER"},
    {"Digital", "DIG"},
    {"Digital", "N"},
    {"Any", "ANY"},
    {"Raw", "RAW"},
    {"Bar Code", "B"},
    {"Text (No OCR)", "TXT"},
}};
