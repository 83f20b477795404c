/*
 * Checks the OCR engine libraries at the binary level, as a program that loads them at run time
 * would meet them. One test parses each library's ELF64 sections to compare its exported names
 * with a fixed set, then resolves those names through the loader and checks what the delivered
 * engine links to. The other calls the delivered engine's functions through casted pointers,
 * giving its output arguments recognisable starting values so that a write, or the lack of one,
 * shows afterwards.
 */
#include "platform/ocr/zunocr.h"

#include "platform/sys/shared_library.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <elf.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The comparison is by exact spelling, so the doubled n in "Trainning" and the mix of "Barcode"
// and "BarCode" are part of the interface. A name changed here must change in the engines and in
// the lookups of the tests below too.
const std::set<std::string> engine_functions = {"ZUNOCR_GetVersion", "ZUNOCR_SupportTraining",
    "ZUNOCR_SupportLexicon", "ZUNOCR_Initialize", "ZUNOCR_Terminate", "ZUNOCR_SetLexiconDictionary",
    "ZUNOCR_LoadImage", "ZUNOCR_SetZone", "ZUNOCR_Recognize", "ZUNOCR_PostRecognize", "ZUNOCR_RecognizeWholePage",
    "ZUNOCR_UnloadImage", "ZUNOCR_LoadBarcodeModule", "ZUNOCR_AddBarcodeZone", "ZUNOCR_RecognizeBarCode",
    "ZUNOCR_FreeBarcodeModule", "ZUNOCR_TrainningStart", "ZUNOCR_SendTrainningCommand",
    "ZUNOCR_TrainningUpdateStatus", "ZUNOCR_TrainningEnd", "ZUNOCR_GUIStartTraining", "ZUNOCR_OCRMultiZones",
    "ZUNOCR_SetTradeOff", "ZUNOCR_FindTextByColumn", "ZUNOCR_FindTextByZone"};

// What a shared library's dynamic section says: the symbols it defines for others and the
// libraries it needs.
struct DynamicFacts {
    // A set, so symbol table order and repeated names don't matter when it is compared with
    // engine_functions.
    std::set<std::string> defined;
    std::vector<std::string> needed;
};

// Finds the tables through the section headers, not the program headers, so a library without
// section headers gives empty facts. So does a file shorter than an ELF header; the comparison of
// defined with the expected names then fails.
DynamicFacts dynamic_facts(const std::string& path)
{
    const std::string file = read_file(path);
    DynamicFacts facts;
    if (file.size() < sizeof(Elf64_Ehdr))
        return facts;
    Elf64_Ehdr header;
    // Copied out instead of cast in place, because the bytes of a string carry no alignment
    // promise for ELF structures.
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        std::memcpy(&sections[i], file.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
    // Names in an ELF string table end in a zero byte, so building a string from the start offset
    // stops at the right place.
    const auto text_at = [&](const Elf64_Shdr& strings, std::size_t offset) {
        return std::string(file.data() + strings.sh_offset + offset);
    };
    for (const Elf64_Shdr& section : sections) {
        // For the two section types used below, sh_link is the index of their string table. The
        // lookup runs for other sections as well, where the result goes unused; an index past the
        // table makes at() throw and fails the test.
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        if (section.sh_type == SHT_DYNSYM) {
            // Entries lie back to back and a trailing partial one is left out: with 24-byte
            // symbols, a 72-byte section is read at 0, 24 and 48, and 72 + 24 ends the loop.
            for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof symbol);
                const int binding = ELF64_ST_BIND(symbol.st_info);
                // An undefined section index marks a symbol imported from elsewhere, such as a C
                // library function. Local symbols and those of hidden, internal or protected
                // visibility are not counted either.
                if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK)
                    && ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT)
                    facts.defined.insert(text_at(strings, symbol.st_name));
            }
        }
        if (section.sh_type == SHT_DYNAMIC) {
            for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                std::memcpy(&entry, file.data() + section.sh_offset + at, sizeof entry);
                // For this tag d_val is an offset into the string table, not an address. Zero
                // entries padding the end of the section don't match the tag, so no explicit stop
                // is needed.
                if (entry.d_tag == DT_NEEDED)
                    facts.needed.push_back(text_at(strings, entry.d_un.d_val));
            }
        }
    }
    return facts;
}

TEST(ZunOcrDelivered, EachEngineExportsExactlyTheTwentyFiveFunctions)
{
    // The paths are macros supplied from outside this test. The same set is demanded of the three
    // engines, so that one can stand in for another.
    for (const char* path : {ZUNOCR_DELIVERED_FILE, ZUNOCR_TESSERACT_FILE, ZUNOCR_SCRIPTED_FILE}) {
        SCOPED_TRACE(path);
        // Equality works both ways: a missing function fails, and so does an extra helper that
        // leaks out with default visibility.
        EXPECT_EQ(dynamic_facts(path).defined, engine_functions);
        sys::SharedLibrary library(path);
        // A library that fails to load ends the whole test here, since symbol lookups on it would
        // tell nothing; later paths are then not tried.
        ASSERT_TRUE(library.loaded()) << library.error();
        for (const std::string& name : engine_functions)
            EXPECT_NE(library.symbol(name), nullptr) << name;
    }
    // The delivered engine needs nothing but the compiler's and the C library's own.
    for (const std::string& needed : dynamic_facts(ZUNOCR_DELIVERED_FILE).needed) {
        // Prefixes leave the version open: "libc.so.6" passes as "libc.so". The asan and ubsan
        // runtimes are listed so that builds with sanitizers pass too.
        const bool toolchain = needed.starts_with("libc.so") || needed.starts_with("libm.so")
            || needed.starts_with("libstdc++.so") || needed.starts_with("libgcc_s.so") || needed.starts_with("libasan.so")
            || needed.starts_with("libubsan.so") || needed.starts_with("ld-linux");
        EXPECT_TRUE(toolchain) << needed;
    }
}

TEST(ZunOcrDelivered, EveryFunctionAnswersAtOnceAsDelivered)
{
    sys::SharedLibrary library(ZUNOCR_DELIVERED_FILE);
    ASSERT_TRUE(library.loaded());
    // The pointers returned here are valid only while library stays loaded, so it is declared
    // before everything that calls through them.
    const auto fn = [&library](const char* name) { return library.symbol(name); };
    OcrZone zone {};
    // The text, the 7 in start and the 1 in bits[0] are compared after the calls, so a function
    // that writes to them is caught.
    char answer[16] = "untouched";
    char recognised[ZUNOCR_TRAINING_TEXT_SIZE] = "";
    std::int32_t start = 7, end = 9;
    unsigned char bits[4] = {1, 2, 3, 4};
    OcrDataBlock block {4, bits};
    using Void = std::int32_t (*)();
    using Text = std::int32_t (*)(const char*);
    // Holds the call as a closure, so building the table calls nothing; the loop below runs the
    // rows in order and can name the one that fails.
    struct Call {
        const char* name;
        std::function<std::int32_t()> run;
        std::int32_t result;
    };
    // Each cast must repeat the exported function's signature, since the compiler can't check it
    // against a pointer looked up by name. The two FindText functions are absent because their
    // outputs need checks of their own.
    const Call calls[] = {
        {"ZUNOCR_GetVersion", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_GetVersion"))(); }, 0},
        {"ZUNOCR_SupportTraining", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_SupportTraining"))(); }, 0},
        {"ZUNOCR_SupportLexicon", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_SupportLexicon"))(); }, 0},
        {"ZUNOCR_Initialize", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_Initialize"))(); }, 0},
        {"ZUNOCR_Terminate", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_Terminate"))(); }, 0},
        {"ZUNOCR_SetLexiconDictionary", [&] { return reinterpret_cast<Text>(fn("ZUNOCR_SetLexiconDictionary"))("w"); }, 0},
        {"ZUNOCR_LoadImage",
            [&] { return reinterpret_cast<std::int32_t (*)(const char*, const char*)>(fn("ZUNOCR_LoadImage"))("p", ""); }, 0},
        {"ZUNOCR_SetZone", [&] { return reinterpret_cast<std::int32_t (*)(const OcrZone*)>(fn("ZUNOCR_SetZone"))(&zone); },
            0},
        {"ZUNOCR_Recognize", [&] { return reinterpret_cast<Text>(fn("ZUNOCR_Recognize"))("r"); }, 0},
        {"ZUNOCR_PostRecognize", [&] { return reinterpret_cast<Text>(fn("ZUNOCR_PostRecognize"))("r"); }, 0},
        {"ZUNOCR_RecognizeWholePage", [&] { return reinterpret_cast<Text>(fn("ZUNOCR_RecognizeWholePage"))("t"); }, 0},
        {"ZUNOCR_UnloadImage", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_UnloadImage"))(); }, 0},
        {"ZUNOCR_LoadBarcodeModule", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_LoadBarcodeModule"))(); }, 0},
        {"ZUNOCR_AddBarcodeZone",
            [&] {
                // The integer literals become doubles only because the casted type says so; with
                // other parameter types the arguments would be passed wrongly.
                return reinterpret_cast<std::int32_t (*)(double, double, double, double)>(fn("ZUNOCR_AddBarcodeZone"))(
                    1, 2, 3, 4);
            },
            0},
        {"ZUNOCR_RecognizeBarCode",
            [&] {
                return reinterpret_cast<std::int32_t (*)(const char*, double, double, double, double, char*, std::int32_t)>(
                    fn("ZUNOCR_RecognizeBarCode"))("p", 0, 0, 0, 0, answer, sizeof answer);
            },
            0},
        {"ZUNOCR_FreeBarcodeModule", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_FreeBarcodeModule"))(); }, 0},
        {"ZUNOCR_TrainningStart",
            [&] {
                return reinterpret_cast<std::int32_t (*)(const char*, const char*, const char*)>(fn("ZUNOCR_TrainningStart"))(
                    "p", "z", "s");
            },
            0},
        {"ZUNOCR_SendTrainningCommand",
            [&] {
                return reinterpret_cast<std::int32_t (*)(std::int32_t, const char*)>(fn("ZUNOCR_SendTrainningCommand"))(1, "a");
            },
            0},
        {"ZUNOCR_TrainningUpdateStatus",
            [&] {
                // The one row that expects 1 rather than 0, although its arguments offer real
                // buffers to fill.
                return reinterpret_cast<std::int32_t (*)(const char*, std::int32_t, std::int32_t, const char*, char*,
                    std::int32_t*, std::int32_t*, OcrDataBlock*)>(fn("ZUNOCR_TrainningUpdateStatus"))(
                    "s", 32, 8, "a", recognised, &start, &end, &block);
            },
            1},
        {"ZUNOCR_TrainningEnd", [&] { return reinterpret_cast<Void>(fn("ZUNOCR_TrainningEnd"))(); }, 0},
        {"ZUNOCR_GUIStartTraining", [&] { return reinterpret_cast<Text>(fn("ZUNOCR_GUIStartTraining"))("s"); }, 0},
        {"ZUNOCR_OCRMultiZones", [&] { return reinterpret_cast<Text>(fn("ZUNOCR_OCRMultiZones"))("r"); }, 0},
        {"ZUNOCR_SetTradeOff",
            [&] { return reinterpret_cast<std::int32_t (*)(std::int32_t)>(fn("ZUNOCR_SetTradeOff"))(50); }, 0},
    };
    for (const Call& call : calls)
        EXPECT_EQ(call.run(), call.result) << call.name;
    EXPECT_STREQ(answer, "untouched");
    EXPECT_EQ(start, 7);
    EXPECT_EQ(bits[0], 1);

    // Unlike the buffers above, these are expected to be overwritten: both must go from 3 and 4 to
    // -1.
    double x = 3, y = 4;
    EXPECT_EQ(reinterpret_cast<std::int32_t (*)(const char*, double*, double*)>(fn("ZUNOCR_FindTextByColumn"))("t", &x, &y),
        0);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);
    // The buffer has 8 bytes but the call is told 6, so the last two x's show whether the function
    // stays within the size it was given.
    char output[8];
    std::memset(output, 'x', sizeof output);
    EXPECT_EQ(reinterpret_cast<std::int32_t (*)(const OcrZone*, char*, std::int32_t)>(fn("ZUNOCR_FindTextByZone"))(
                  &zone, output, 6),
        0);
    // Compared with an explicit length, since a C string comparison would stop at the first zero
    // and miss the rest. Six zeros and "xx" mean the given size is cleared in full and nothing
    // beyond it.
    EXPECT_EQ(std::string(output, sizeof output), std::string(6, '\0') + "xx");
}

} // namespace
