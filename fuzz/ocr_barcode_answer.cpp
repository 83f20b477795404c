// The real engine's barcode answer over arbitrary symbol values: the bytes are cut at 0xFF
// into values (the byte after each gives the coordinates, the first byte the buffer size).
// The answer stays within size - 1 bytes, splits back into whole groups of six, and its values
// turn back into the symbols' values in order.
#include "platform/ocr/text/barcode_answer.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t buffer = static_cast<std::size_t>(data[0]) * 8;
    std::vector<FoundBarcode> found;
    std::string value;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] != 0xFF) {
            value += static_cast<char>(data[i]);
            continue;
        }
        const int at = i + 1 < size ? data[++i] : 0;
        found.push_back({value, at, at * 2, at * 3, at * 4, at % 2 ? "CODE-128" : "I2|5,"});
        value.clear();
    }
    found.push_back({value, 1, 2, 3, 4, "QR-Code"});

    const std::string answer = barcode_answer(found, buffer);
    if (buffer == 0 ? !answer.empty() : answer.size() > buffer - 1)
        __builtin_trap();
    if (answer.empty())
        return 0;
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t bar = answer.find('|', at);
        fields.push_back(answer.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos)
            break;
        at = bar + 1;
    }
    if (fields.size() % 6 != 0)
        __builtin_trap();
    std::size_t next = 0;
    for (std::size_t group = 0; group < fields.size(); group += 6) {
        while (next < found.size() && found[next].value.find('\0') != std::string::npos)
            ++next;
        if (next == found.size() || unescape_barcode_value(fields[group]) != found[next].value)
            __builtin_trap();
        if (fields[group + 5].find_first_of("|,") != std::string::npos)
            __builtin_trap();
        ++next;
    }
    return 0;
}
