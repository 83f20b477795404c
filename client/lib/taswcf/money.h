// Money amounts between edit fields and records. An "MD" mask says how an amount shows:
// "MD" then a digit (the number of decimals, default 2), "$" (a dollar sign in front), ","
// (thousands separators), "Z" or "z" (nothing for a zero amount) and one negative style
// ("-" trailing minus, "C" CR, "D" DB, "c" cr, "d" db; without one a leading minus). A
// repeated option, any other character or a mask not beginning with "MD" means the
// defaults: 2 decimals and nothing else. A mask beginning with "SPELL" writes the amount
// out in words for cheques ("SPELL", then the number of decimals, a last "A" also spells
// the cents).
//
//   TasLongDollarToStr(123456, "MD2,$");       // "$1,234.56"
//   TasStrToLongDollar("$1,234.567", "MD2");   // 123456 (cut, not rounded)
//   TasSpellNumber("1050", "SPELL");           // "TEN AND 50/100"
#pragma once

#include <cstdint>
#include <string>

// The amount in the mask's smallest units as the mask shows it.
std::string TasLongDollarToStr(std::int32_t amount, const char* mask);
std::string TasDoubleDollarToStr(double amount, const char* mask);
// The amount typed, in the mask's smallest units (0 for an empty or unreadable text; an
// amount beyond 32 bits is held at the nearest limit).
std::int32_t TasStrToLongDollar(const char* text, const char* mask);
double TasStrToDoubleDollar(const char* text);
// The words of an amount text (a text not beginning with a digit gives ""). A text without
// a decimal point counts in the smallest unit.
std::string TasSpellNumber(const char* text, const char* mask);

// The number in a typed text: "-" when it holds "-", "CR", "cr", "DB" or "db", then its
// digits and first decimal point in order, at most 24 characters; "" with a second point.
std::string clean_number(const char* text);
