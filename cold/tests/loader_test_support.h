// Test support for the loader: a folder with the loader's settings (log file, temporary
// folder, form folders under ROZIRERU), the form engine's and the loader's module state
// reset around each test, and the log read back line by line without its time stamps.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_reader.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "cold/loader_module.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_modules();
        std::filesystem::create_directories(dir.path() / "tmp");
        put("KELTMP", dir.str("tmp"));
        put("LOGFILE", dir.str("loader.log"));
        put("OMRA", dir.str());
        put("ROZIRERU", dir.str());
    }
    void TearDown() override { reset_modules(); }

    static void reset_modules()
    {
        loader::loader_module_reset();
        server_handles_reset();
        api_send_reset();
        trap_slot_reset();
        wire_types_reset();
        table_registry_reset();
        host_address_reset();
        family_iterators_reset();
        kel_form_reset();
        page_reader_reset();
        page_identify_reset();
        expression_services_reset();
        expression_reset();
        log_reset();
        env_overlay_reset();
    }

    static void put(const std::string& name, const std::string& value) { zun_putenv(name + "=" + value); }

    // Writes the form definition where warm-up looks by default.
    void write_form(const std::string& text)
    {
        const auto folder = dir.path() / "coldform" / "current" / "indexing";
        std::filesystem::create_directories(folder);
        write_file(folder / "main.txt", text);
    }

    std::string write_data(const std::string& name, const std::string& text)
    {
        write_file(dir.path() / name, text);
        return dir.str(name);
    }

    // The log's messages, without the time stamp and id before each.
    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream log(read_log());
        std::string line;
        while (std::getline(log, line)) {
            // "MM/DD/YYYY HH:MM:SS <id> message"
            std::size_t at = line.find(' ');
            at = at == std::string::npos ? at : line.find(' ', at + 1);
            at = at == std::string::npos ? at : line.find(' ', at + 1);
            lines.push_back(at == std::string::npos ? line : line.substr(at + 1));
        }
        return lines;
    }
    std::string read_log() const
    {
        std::error_code ec;
        if (!std::filesystem::exists(dir.path() / "loader.log", ec))
            return {};
        return read_file(dir.path() / "loader.log");
    }

    TempDir dir;
};
