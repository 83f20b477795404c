// Character classes of recognition zones: a zone's class field names a built-in class (the
// zone-type codes) or a user lexicon. The class gives the engine two numbers with the zone,
// its mode and its number; lexicons named by a template are numbered 1 to 12 when they are
// merged into one word file, and lexicon n then has the class number 2^(n-1).
//
//   std::string merged;
//   if (OcrMergeLexicons(template_path, merged) == 0 && !merged.empty())
//       engine.SetLexiconDictionary(merged.c_str());
//   std::uint32_t number = SpiClass2Number("BETA");   // 2 when BETA was merged second
#pragma once

#include "api/core/services/errors.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct OcrClass {
    std::string_view code;
    int mode;
    std::uint32_t number;
};

inline constexpr std::array<OcrClass, 16> OcrClassTable = {{
    {"RAW", 0, 1},
    {"B", 0, 1},
    {"DIC", 1, 1},
    {"A", 1, 1},
    {"AN", 1, 1},
    {"NUM", 2, 2},
    {"ROM", 2, 4},
    {"DAT", 2, 8},
    {"TIM", 2, 16},
    {"MON", 2, 32},
    {"SSN", 2, 64},
    {"PHN", 2, 128},
    {"TER", 2, 256},
    {"DIG", 1, 250},
    {"N", 1, 250},
    {"ANY", 1, 0xC0000000u},
}};

inline constexpr std::size_t lexicon_slot_count = 12;
inline constexpr std::size_t lexicon_name_limit = 14;

// The mode of the first row whose code equals the class exactly; 0 when none does.
int SpiClass2Mode(std::string_view class_code);
// The number of the first row whose code equals the class; else the bit of the merged
// lexicon of that name (slot 1 → 1 ... slot 12 → 2048); else 0, as for an empty class.
std::uint32_t SpiClass2Number(std::string_view class_code);

// Merges the lexicons that the template's recognition zones name into a temporary word file
// ("gtl", lines "word<TAB>n"); merged is empty when the template names none. Errors: 3 when
// the template, the merged file or a lexicon's word file ($OMRA/lexicon/<name>) cannot be
// opened, or a class is not a lexicon name (at most 14 letters, digits, '~', '-', '_'); 240
// for a 13th lexicon. On an error the merged file is deleted and merged is empty.
ErrorWord OcrMergeLexicons(const std::string& template_path, std::string& merged);

// The recognition kind of a class number: 1 → 0, 2 → 2, 4 → 3, 8 → 4, 16 → 5, 32 → 6,
// 64 → 7, 128 → 8, 256 → 9, 250 → 10, any other → 0.
std::int32_t ocr_zone_kind(std::uint32_t class_number);

// Empties the lexicon slots.
void ocr_classes_reset();
