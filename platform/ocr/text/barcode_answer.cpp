/*
 * Builds the '|'-joined answer for found barcodes within a byte limit, and converts values to and
 * from their escaped form. barcode_answer passes each value through escape_barcode_value, so a '|'
 * in the answer is always a separator; unescape_barcode_value undoes that for one field after the
 * answer has been split.
 */
#include "platform/ocr/text/barcode_answer.h"

#include <cctype>

std::string escape_barcode_value(std::string_view value)
{
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        switch (c) {
        // '%' itself is escaped, so a value holding the literal text "%2C" travels as "%252C" and
        // does not come back as a comma.
        case '%': escaped += "%25"; break;
        case ',': escaped += "%2C"; break;
        case '|': escaped += "%7C"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string unescape_barcode_value(std::string_view value)
{
    std::string plain;
    plain.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Two characters must follow the '%', so the end of "5%2" is copied unchanged.
        if (value[i] == '%' && i + 2 < value.size()) {
            const char high = value[i + 1];
            const char low = static_cast<char>(std::toupper(static_cast<unsigned char>(value[i + 2])));
            const char decoded = high != '2' && high != '7' ? 0
                : high == '2' && low == '5'                 ? '%'
                : high == '2' && low == 'C'                 ? ','
                : high == '7' && low == 'C'                 ? '|'
                                                            : 0;
            if (decoded) {
                plain += decoded;
                // Skips the two digits, so decoded text is not decoded again: "%252C" gives "%2C".
                i += 2;
                continue;
            }
        }
        plain += value[i];
    }
    return plain;
}

std::string barcode_answer(std::span<const FoundBarcode> found, std::size_t size)
{
    std::string answer;
    for (const FoundBarcode& symbol : found) {
        if (symbol.value.find('\0') != std::string::npos)
            continue;
        std::string name;
        for (char c : symbol.symbology)
            if (c != '|' && c != ',' && c != '\0')
                name += c;
        const std::string group = escape_barcode_value(symbol.value) + '|' + std::to_string(symbol.x1) + '|'
            + std::to_string(symbol.y1) + '|' + std::to_string(symbol.x2) + '|' + std::to_string(symbol.y2) + '|'
            + name;
        const std::size_t needed = answer.size() + (answer.empty() ? 0 : 1) + group.size();
        // size 0 is tested first because size - 1 would wrap around. A 30-byte group needs a size
        // of at least 31.
        if (size == 0 || needed > size - 1)
            break;
        if (!answer.empty())
            answer += '|';
        answer += group;
    }
    return answer;
}
