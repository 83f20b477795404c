/*
 * Translates the class codes of recognition zones into the numbers given to the engine, and merges
 * the user lexicons of a template into one word file. The two sides share the lexicon slots:
 * OcrMergeLexicons fills them in order of first appearance, and SpiClass2Number reads them. The
 * number of a lexicon therefore holds only for the latest merge, which has to run before the
 * lookup.
 */
#include "spi/ocr/ocr_classes.h"

#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "client/messaging/ocr/template/template_line.h"
#include "client/messaging/ocr/template/template_record.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr const char* classes_source = "ocrclass";
constexpr std::size_t merge_line_limit = 255;
constexpr ErrorWord too_many_lexicons = 240;

struct LexiconSlots {
    std::vector<std::string> names; // slot n + 1 at n
};

LexiconSlots& lexicon_slots()
{
    static LexiconSlots slots;
    return slots;
}

bool recognition_code(std::string_view code)
{
    static constexpr std::string_view codes[] = {"DD", "PD", "CS", "DA", "DI", "DS", "FD", "FI", "ER", "EB"};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Neither '/' nor '.' passes, so the name can only be a direct entry of the lexicon folder. The
// cast is needed because isalnum is undefined for negative char values.
bool lexicon_name(std::string_view name)
{
    return !name.empty() && name.size() <= lexicon_name_limit && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '~' || c == '-' || c == '_';
    });
}

// Appends the lexicon's words to the merged file as lexicon number.
ErrorWord append_lexicon(std::ofstream& merged, const std::string& name, int number)
{
    if (!lexicon_name(name))
        return KelErr(classes_source, __LINE__, name, ERR_FILE_OPEN);
    const std::string path = zun_getenv("OMRA").value_or("") + "/lexicon/" + name;
    std::ifstream words(path, std::ios::binary);
    if (!words.is_open())
        return KelErr(classes_source, __LINE__, path, ERR_FILE_OPEN);
    // Words are split at any white space: a line "red blue" in lexicon 2 becomes "red", tab, 2 and
    // "blue", tab, 2 on separate lines.
    for (std::string word; words >> word;)
        merged << word << '\t' << number << '\n';
    return 0;
}

} // namespace

int SpiClass2Mode(std::string_view class_code)
{
    for (const OcrClass& row : OcrClassTable)
        if (row.code == class_code)
            return row.mode;
    return 0;
}

std::uint32_t SpiClass2Number(std::string_view class_code)
{
    // The table is searched first, so a lexicon called "NUM" would never be reached. Numbers can
    // coincide: the second lexicon and "NUM" both give 2, and SpiClass2Mode tells these apart with
    // 0 against 2.
    for (const OcrClass& row : OcrClassTable)
        if (row.code == class_code)
            return row.number;
    if (class_code.empty())
        return 0;
    const std::vector<std::string>& names = lexicon_slots().names;
    for (std::size_t slot = 0; slot < names.size(); ++slot)
        if (names[slot] == class_code)
            return std::uint32_t {1} << slot;
    return 0;
}

ErrorWord OcrMergeLexicons(const std::string& template_path, std::string& merged)
{
    LexiconSlots& slots = lexicon_slots();
    // The old slots go before the template is opened, so a failed merge does not leave the numbers
    // of an earlier template in force.
    slots.names.clear();
    merged.clear();
    std::ifstream rules(template_path, std::ios::binary);
    if (!rules.is_open())
        return KelErr(classes_source, __LINE__, template_path, ERR_FILE_OPEN);
    std::ofstream out;
    std::string merged_path;
    // Undoes a partial merge: the stream is closed before its file is removed, and slots and
    // result are emptied. An error from the removal is dropped so that the caller gets the first
    // one.
    const auto fail = [&](ErrorWord error) {
        out.close();
        if (!merged_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove(merged_path, ignored);
        }
        slots.names.clear();
        merged.clear();
        return error;
    };
    std::string line;
    while (next_template_line(rules, line, merge_line_limit)) {
        const std::vector<std::string> fields = split_template_line(line, zone_line_field_limit, zone_line_width_limit);
        // The size test comes first because the later ones index into the fields.
        if (fields.size() < 3 || fields[2].starts_with('"') || !recognition_code(fields[1]))
            continue;
        const std::string class_code = fields.size() > 6 ? fields[6] : std::string();
        // A zone without a class names no lexicon.
        if (class_code.empty() || SpiClass2Number(class_code) != 0)
            continue;
        // The temporary file is made only for the first lexicon, so a template without any creates
        // no file.
        if (!out.is_open()) {
            if (ErrorWord error = KelTemp(merged_path, "gtl"))
                return fail(KelErrSet(classes_source, __LINE__, merged_path, error));
            out.open(merged_path, std::ios::binary | std::ios::trunc);
            if (!out.is_open())
                return fail(KelErr(classes_source, __LINE__, merged_path, ERR_FILE_OPEN));
        }
        if (slots.names.size() == lexicon_slot_count)
            return fail(KelErr(classes_source, __LINE__, class_code, too_many_lexicons));
        // The name gets its slot only after its words are appended, hence the + 1: the first
        // lexicon is written as 1 and then sits at index 0, which gives the bit 1.
        if (ErrorWord error = append_lexicon(out, class_code, static_cast<int>(slots.names.size()) + 1))
            return fail(error);
        slots.names.push_back(class_code);
    }
    if (!out.is_open())
        return 0;
    out.close();
    // Closing flushes the buffered words, so a failed write may show only now.
    if (!out)
        return fail(KelErr(classes_source, __LINE__, merged_path, ERR_FILE_OPEN));
    merged = merged_path;
    return 0;
}

std::int32_t ocr_zone_kind(std::uint32_t class_number)
{
    // Lexicon bits are not told apart from built-in numbers: the second lexicon's 2 gives kind 2,
    // while the tenth's 512 falls to the default 0.
    switch (class_number) {
    case 1: return 0;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    case 64: return 7;
    case 128: return 8;
    case 256: return 9;
    case 250: return 10;
    default: return 0;
    }
}

void ocr_classes_reset()
{
    lexicon_slots() = LexiconSlots {};
}
