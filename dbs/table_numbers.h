// The range of shared table numbers the database interface hands out (0 .. 2533), and the
// longest key prefix a request may ask for.
#pragma once

inline constexpr int table_number_count = 2534;
inline constexpr int max_key_prefix = 255;

inline bool valid_table_number(int number)
{
    return number >= 0 && number < table_number_count;
}
