// Barcodes drawn per second, per symbology, with a bar-drawing function that only counts the
// bars: the cost of encoding and of building each bar's box command.
#include "api/forms/render/barcode.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

// Times barcode with one fixed list of words: the symbology's name first, then its data.
void BM_Barcode(benchmark::State& state, std::vector<std::string> words)
{
    words.insert(words.begin(), "barcode");
    long long bars = 0;
    // Hands over the drawing function, which the calls in the loop rely on without passing it
    // again. It counts through the context pointer, so that must point to a long long.
    _barcode(&bars, 1.0, 1.0, words, [](void* context, int, int, const CFD&) {
        ++*static_cast<long long*>(context);
        return 0;
    });
    // Drops the bars of the call above, so that the counter divides the loop's bars alone by the
    // iterations.
    bars = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(barcode(&bars, 1.0, 1.0, words));
    state.SetItemsProcessed(state.iterations());
    state.counters["bars"] = static_cast<double>(bars) / static_cast<double>(state.iterations());
    barcode_reset();
}

} // namespace

BENCHMARK_CAPTURE(
    BM_Barcode, Code128, std::vector<std::string> {"Code 128", "INV-2024/0042 ab1234cd"});
BENCHMARK_CAPTURE(BM_Barcode, Code25I, std::vector<std::string> {"Code 25I", "12345678901234"});
// Interleaved 2 of 5 encodes digits in pairs, so 13 digits and a check digit make an even 14.
BENCHMARK_CAPTURE(BM_Barcode, Code25ICheckdigit,
    std::vector<std::string> {"Code 25I Checkdigit", "1234567890123"});
BENCHMARK_CAPTURE(BM_Barcode, Code39, std::vector<std::string> {"Code 39", "INV-2024 0042"});
BENCHMARK_CAPTURE(
    BM_Barcode, Code39Extended, std::vector<std::string> {"Code 39 Extended", "Inv-2024/0042"});
BENCHMARK_CAPTURE(BM_Barcode, Codabar, std::vector<std::string> {"Codabar", "A40156-2024B"});
BENCHMARK_CAPTURE(BM_Barcode, UpcA, std::vector<std::string> {"UPC-A", "036000291452"});
// Eleven digits; their check digit is the 2 that ends the twelve digits above.
BENCHMARK_CAPTURE(
    BM_Barcode, UpcACheckdigit, std::vector<std::string> {"UPC-A Checkdigit", "03600029145"});
BENCHMARK_CAPTURE(BM_Barcode, Ean13, std::vector<std::string> {"EAN-13", "4006381333931"});
BENCHMARK_CAPTURE(
    BM_Barcode, Ean13Checkdigit, std::vector<std::string> {"EAN-13 Checkdigit", "400638133393"});
BENCHMARK_CAPTURE(
    BM_Barcode, Postnet, std::vector<std::string> {"POSTNET", "55555-1237", "123 MAIN ST"});
BENCHMARK_CAPTURE(BM_Barcode, PostnetCondensed,
    std::vector<std::string> {"POSTNET Condensed", "55555-1237", "23"});
// 2 + 3 + 6 + 9 tracking digits and 9 + 2 routing digits, 31 in all.
BENCHMARK_CAPTURE(BM_Barcode, IntelligentMail,
    std::vector<std::string> {
        "Intelligent Mail", "01", "234", "567094", "987654321", "012345678", "91"});
