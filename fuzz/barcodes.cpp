// Barcode encoding of any data for every symbology. The first byte picks the symbology (the
// thirteen offered and a few names that only resemble them); the rest, cut at line feeds,
// gives the data word and the words after it. Every bar must come out with its six words, a
// Code 128 symbol list only holds symbol values, a delivery point is two digits and an
// Intelligent Mail barcode has 65 bars.
#include "api/forms/render/barcode.h"
#include "api/forms/render/barcode_encoders.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view names[] = {
    "Code 128",
    "Code 25I",
    "Code 25I Checkdigit",
    "Code 39",
    "Code 39 Extended",
    "Codabar",
    "UPC-A",
    "UPC-A Checkdigit",
    "EAN-13",
    "EAN-13 Checkdigit",
    "POSTNET",
    "POSTNET Condensed",
    "Intelligent Mail",
    "code 128",
    "Code 128 Wide",
    "upc-a",
    "Intelligent",
};

[[noreturn]] void fail()
{
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view name = names[data[0] % std::size(names)];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> words {"barcode", std::string(name)};
    std::size_t from = 0;
    while (words.size() < 8) {
        const std::size_t end = rest.find('\n', from);
        words.emplace_back(
            rest.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        if (end == std::string_view::npos)
            break;
        from = end + 1;
    }

    int bars = 0;
    _barcode(&bars, 1.0, 0.5, words, [](void* context, int, int, const CFD& box) {
        if (box.argument_count != 6 || box.arguments[0] != "box" || box.arguments[5] != "s100"
            || box.arguments[3].empty() || box.arguments[4].empty())
            fail();
        return ++*static_cast<int*>(context);
    });

    if (const auto symbols = code128_symbols(words[2])) {
        for (int value : *symbols) {
            if (value < 0 || value > 106)
                fail();
        }
    }
    const std::string point = postnet_delivery_point(words[2]);
    if (point.size() != 2 || point[0] < '0' || point[0] > '9' || point[1] < '0' || point[1] > '9')
        fail();
    if (words.size() > 3) {
        if (const auto states = intelligent_mail_bars(words[2], words[3]);
            states && states->size() != 65)
            fail();
    }
    return 0;
}
