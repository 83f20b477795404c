// The recognition tests of one page: the main-server stand-in whose OCR device is served on
// this computer ("Local" "*"), "admin" logged in, the scripted engine with a script of the
// test's own and its call log, local OCR set up for cabinet CAB1, the imaging kit's TIFF
// operations registered (as a program without the viewer does), and a progress sink that
// records its texts and can answer a cancel.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/tiff_operations.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "outside/kellist/kellist.h"
#include "outside/kellist/progress.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

inline void reset_kelocr_client()
{
    kelocr_reset();
    kellist_reset();
    server_handles_reset();
    api_send_reset();
    env_overlay_reset();
    errors_reset();
    temp_name_reset();
    tiff_operations_reset();
}

class KelocrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_kelocr_client();
        std::filesystem::create_directories(dir.path() / "tmp");
        std::filesystem::create_directories(dir.path() / "omra/lexicon");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("OMRA=" + dir.str("omra"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        test_server = std::make_unique<kelsvr::testing::TestServer>(
            dir.str("root"), "[Options R]\nLocal=*\nImage Type=Laser\nTraining=\n");
        ASSERT_EQ(test_server->start(), "");
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        zun_putenv("ZUNOCR_ENGINE=" + std::string(engine_choice()));
        zun_putenv("ZUNOCR_SCRIPT=" + dir.str("script.txt"));
        zun_putenv("ZUNOCR_SCRIPT_LOG=" + dir.str("engine.log"));
        script("GetVersion=1\n");
        std::string option = "Local", local = "*";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &local}), 0u);
        ASSERT_EQ(register_kit_tiff_operations(), 1);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        SpiInitLocalOCR(&cabinet, "admin");
        ASSERT_EQ(SpiIsLocalOCR(), 1);
        ProgressSink sink;
        sink.check_cancel = [this](std::string_view text, int mode) {
            progress.push_back(std::string(text) + " " + std::to_string(mode));
            return cancel_answer;
        };
        kellist_install_progress_sink(sink);
    }
    void TearDown() override
    {
        release_kit_tiff_operations();
        test_server->stop();
        reset_kelocr_client();
        log_reset();
    }

    virtual const char* engine_choice() const { return "scripted"; }

    // Replaces the engine's script (its answers start afresh) and empties its call log.
    void script(const std::string& text)
    {
        const std::string name = "script" + std::to_string(++scripts) + ".txt";
        write_file(dir.path() / name, text);
        zun_putenv("ZUNOCR_SCRIPT=" + dir.str(name));
        std::filesystem::remove(dir.path() / "engine.log");
    }
    // The engine's calls since the last script, without the GetVersion of each local-OCR
    // test.
    std::vector<std::string> engine_calls() const
    {
        std::vector<std::string> lines;
        if (!std::filesystem::exists(dir.path() / "engine.log"))
            return lines;
        std::istringstream in(read_file(dir.path() / "engine.log"));
        for (std::string line; std::getline(in, line);)
            if (line != "GetVersion()")
                lines.push_back(line);
        return lines;
    }
    // The calls whose names begin so.
    std::vector<std::string> calls_of(std::string_view name) const
    {
        std::vector<std::string> found;
        for (const std::string& call : engine_calls())
            if (call.starts_with(name))
                found.push_back(call);
        return found;
    }
    std::string contents(const std::string& name) const
    {
        return std::filesystem::exists(dir.path() / name) ? read_file(dir.path() / name) : std::string("(none)");
    }
    std::string log_text() const { return contents("log.txt"); }
    std::vector<int> requests() const { return test_server->server().trace().requests(); }

    TempDir dir;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    std::vector<std::string> progress;
    ErrorWord cancel_answer = 0;

private:
    int scripts = 0;
};
