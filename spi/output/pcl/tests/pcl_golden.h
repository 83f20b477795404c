// Golden PCL5 files for the back end's tests: small files under tests/fixtures, each named by
// what it shows, that hold the exact bytes of a longer sequence. A mismatch prints both sides
// with ESC and the control characters made visible. Set KELORA_UPDATE_GOLDEN=1 to write a
// missing golden file from the output (then check it by hand against what it must show).
//
//   EXPECT_GOLDEN(written(), "job_start_defaults.pcl");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// Escape bytes and control characters made visible.
inline std::string visible(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\033')
            out += "<ESC>";
        else if (c == '\f')
            out += "<FF>";
        else if (c == '\r')
            out += "<CR>";
        else if (c == '\n')
            out += "<LF>\n";
        else if (byte < ' ' || byte >= 0x7f)
            out += "<" + std::to_string(byte) + ">";
        else
            out += c;
    }
    return out;
}

inline std::string golden_path(std::string_view name)
{
    return std::string(KELORA_FIXTURES) + "/" + std::string(name);
}

// The bytes of a golden file; empty when it does not exist.
inline std::string golden(std::string_view name)
{
    std::ifstream in(golden_path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline testing::AssertionResult matches_golden(std::string_view actual, std::string_view name)
{
    const std::string path = golden_path(name);
    if (!std::filesystem::exists(path)) {
        if (const char* update = std::getenv("KELORA_UPDATE_GOLDEN"); update && *update == '1') {
            std::ofstream(path, std::ios::binary).write(actual.data(), static_cast<std::streamsize>(actual.size()));
            return testing::AssertionSuccess() << "written " << path;
        }
        return testing::AssertionFailure() << "no golden file " << path << "; the output:\n" << visible(actual);
    }
    const std::string expected = golden(name);
    if (expected == actual)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return testing::AssertionFailure() << name << " differs from byte " << at << "\n--- golden:\n"
                                       << visible(expected) << "\n--- output:\n"
                                       << visible(actual);
}

#define EXPECT_GOLDEN(actual, name) EXPECT_TRUE(matches_golden((actual), (name)))
