// A PCL5 job into a folder destination for the back end's tests: a private world with a
// printer configuration, the job started, and the bytes written so far.
#pragma once

#include "spi/output/destination/tests/destination_fixture.h"
#include "spi/output/pcl/cold_print.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/tests/pcl_golden.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_layout.h"

#include "api/forms/stream/line0_record.h"
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The HP-GL/2 picture frame of a letter page in portrait at 300 dots per inch.
inline constexpr std::string_view hpgl_frame_letter = "\033&f0S\033*c32767X\033*c32767Y\033*p0Y\033*p0X\033*c0T\033&f1S"
                                                      "\033%1BSP1SC75,3.387,50,-3.387,2TR1RO0IR0,100,0,100\033%1A";

class PclJob : public testing::Test {
protected:
    PclJob()
        : settings_("SETTINGS", world_.dir().str("settings").c_str())
    {
        folder_ = world_.dir().str("jobs");
        std::filesystem::create_directories(folder_);
        log_ = std::tmpfile();
        previous_ = zun_logerr_redirect(log_);
    }
    ~PclJob() override
    {
        if (open_)
            lp_close_printer();
        zun_logerr_redirect(previous_);
        std::fclose(log_);
    }
    // Starts a job into the folder destination with this printer configuration.
    void start(std::string_view config = "")
    {
        world_.file(world_.dir().str("settings/P/Laser.cfg"), config);
        printer_cfg_use_device("Laser", "hp4");
        std::string job;
        ASSERT_TRUE(lp_open_printer(folder_, "-o raw", job, 256));
        lp_start_job("page");
        open_ = true;
        pcl_model_reset();
        pcl_backend_reset();
        page_format_reset();
        vectors_reset();
        cold_print_reset();
        line0_reset();
        raster_job_start();
    }
    // Everything written so far.
    std::string written()
    {
        std::FILE* out = lp_output_stream();
        if (!out)
            return {};
        std::fflush(out);
        std::ifstream in(lp_destination().job_file_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The bytes that the step writes (the prologue of the job already sent).
    template <class Step> std::string bytes_of(Step step)
    {
        pcl_page_prologue();
        const std::size_t before = written().size();
        step();
        return written().substr(before);
    }
    std::string log()
    {
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        for (int c; (c = std::fgetc(log_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }
    DestinationWorld world_;
    ScopedProcessEnv settings_;
    std::string folder_;
    bool open_ = false;
    std::FILE* log_ = nullptr;
    std::FILE* previous_ = nullptr;
};


#define EXPECT_BYTES(actual, expected) EXPECT_EQ(visible(actual), visible(expected))
