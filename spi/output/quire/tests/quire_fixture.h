// A private world for quire_print runs: $OMRA, a queue root, the printer catalogue, a
// temporary folder (KELTMP), a settings file, and helpers that write verified sheafs and run
// the built program.
#pragma once

#include "spi/output/destination/tests/destination_fixture.h"

#include "api/forms/definition/verify.h"
#include "platform/sys/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct QuireResult {
    int code = -1;
    std::string out;
    std::string err;
};

class QuireWorld : public DestinationWorld {
public:
    QuireWorld()
        : keltmp_("KELTMP", dir().str("tmp").c_str())
        , settings_("SETTINGS", dir().str("settings").c_str())
        , rozireru_("ROZIRERU", nullptr)
        , keljdl_("KELJDL", nullptr)
        , output_format_("OUTPUT_FORMAT", nullptr)
    {
        std::filesystem::create_directories(dir().path() / "tmp");
        std::filesystem::create_directories(dir().path() / "settings" / "P");
        file(ini(), "[Environment]\nQUIRE_TEST=1\n");
    }
    // The settings file the runs load with -i.
    std::string ini() const { return dir().str("quire.ini"); }

    // A sheaf file with its verification line in front of the records.
    std::string sheaf(std::string_view name, const std::vector<std::string>& records)
    {
        const std::string path = dir().str(name);
        std::FILE* out = std::fopen(path.c_str(), "w+b");
        KelSheafVerifyAdd(out);
        std::fseek(out, 0, SEEK_END);
        for (const std::string& record : records) {
            std::fputs(record.c_str(), out);
            std::fputc('\n', out);
        }
        KelSheafVerifyAdd(out);
        std::fclose(out);
        return path;
    }
    // A file below the world's folder; its path.
    std::string text(std::string_view name, std::string_view contents)
    {
        const std::string path = dir().str(name);
        file(path, contents);
        return path;
    }

    // Runs quire_print with these arguments (-i and the world's settings file first unless
    // with_ini is false).
    QuireResult run(std::vector<std::string> arguments, bool with_ini = true) const
    {
        if (with_ini)
            arguments.insert(arguments.begin(), {"-i", ini()});
        arguments.insert(arguments.begin(), QUIRE_PRINT_PATH);
        const std::string out = dir().str("run.out");
        const std::string err = dir().str("run.err");
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        sys::SpawnPlan plan;
        plan.argv = arguments;
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(out);
        plan.error = sys::StreamSource::append_to(err);
        auto started = sys::spawn(plan);
        QuireResult result;
        if (started.error != 0)
            return result;
        result.code = started.process.wait().code;
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

private:
    ScopedProcessEnv keltmp_;
    ScopedProcessEnv settings_;
    ScopedProcessEnv rozireru_;
    ScopedProcessEnv keljdl_;
    ScopedProcessEnv output_format_;
};
