// The coded values of a sheaf job file's header records and the words they are written as,
// for every writer and reader of the records: duplex, orientation, paper bin, paper size,
// paper source, the two-sided records and the scale mode ("none" is scale mode 0, written
// alone; the others are followed by rows, "x" and columns).
//
//   const char* word = sheaf_word(4, sheaf_orientation_words);          // "portrait"
//   std::optional<int> code = sheaf_code("a4", sheaf_paper_size_words);  // 16
#pragma once

#include <optional>
#include <span>
#include <string_view>

struct SheafWord {
    int code;
    const char* text;
};

inline constexpr SheafWord sheaf_duplex_words[] = {{0, "no"}, {1, "long"}, {2, "short"}};
inline constexpr SheafWord sheaf_orientation_words[] = {{0, "auto"}, {3, "landscape"}, {4, "portrait"}};
inline constexpr SheafWord sheaf_paper_bin_words[]
    = {{0, "panel"}, {1, "standard"}, {2, "bin1"}, {3, "bin2"}, {4, "bin3"}};
inline constexpr SheafWord sheaf_paper_size_words[]
    = {{0x10000, "letter"}, {0x20000, "legal"}, {0x400000, "executive"}, {16, "a4"}, {8192, "b5"}};
inline constexpr SheafWord sheaf_paper_source_words[] = {{0, "panel"}, {1, "tray1"}, {2, "tray2"}, {3, "tray3"},
    {4, "tray4"}, {5, "tray5"}, {6, "upper"}, {7, "lower"}, {8, "manual"}};
inline constexpr SheafWord sheaf_two_sided_words[] = {{0, "front"}, {1, "binding"}, {2, "both"}, {3, "auto"}};
inline constexpr SheafWord sheaf_scale_words[] = {{1, "shrink"}, {2, "resize"}, {3, "stretch"}};

// The word of the code; null when the table has none.
inline const char* sheaf_word(int code, std::span<const SheafWord> words)
{
    for (const SheafWord& word : words)
        if (word.code == code)
            return word.text;
    return nullptr;
}

// The code of the word (compared exactly); nullopt when the table has none.
inline std::optional<int> sheaf_code(std::string_view text, std::span<const SheafWord> words)
{
    for (const SheafWord& word : words)
        if (text == word.text)
            return word.code;
    return std::nullopt;
}
