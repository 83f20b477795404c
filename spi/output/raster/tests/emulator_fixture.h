// The emulated printer in a raster format for tests: the model reset at letter size in
// portrait at 300 dots per inch, page files going to a private folder with their names not
// printed, the log captured.
#pragma once

#include "base/log.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/tests/pcl_golden.h"
#include "spi/output/raster/page_files.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/pcl_stream.h"
#include "spi/output/raster/raster_graphics.h"
#include "spi/output/raster/xerox_output.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

class RasterEmulator : public testing::Test {
protected:
    RasterEmulator()
    {
        output_mode_reset();
        output_mode().pcl5_output = false;
        log_ = std::tmpfile();
        previous_ = zun_logerr_redirect(log_);
        start();
    }
    ~RasterEmulator() override
    {
        zun_logerr_redirect(previous_);
        std::fclose(log_);
        raster_page_files_reset();
        pcl_model_reset();
        output_mode_reset();
    }
    // A fresh model in the output mode as it is set now.
    void start()
    {
        pcl_model_reset();
        raster_page_files_reset();
        raster_output_location() = dir_.str();
        page_file_names_suppressed() = true;
        pcl_reset();
    }
    static void feed(std::string_view bytes)
    {
        for (const char c : bytes)
            pcl_print_char(static_cast<unsigned char>(c));
    }
    // The grey level of a dot of the page raster (255 before anything is drawn).
    static int dot(int column, int row)
    {
        const PageRaster* raster = current_raster_page();
        if (!raster)
            return 255;
        return raster->row(row)[column];
    }
    static int black_dots(int first_column, int first_row, int last_column, int last_row)
    {
        int count = 0;
        for (int row = first_row; row <= last_row; ++row)
            for (int column = first_column; column <= last_column; ++column)
                count += dot(column, row) == 0;
        return count;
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
    TempDir dir_;
    std::FILE* log_ = nullptr;
    std::FILE* previous_ = nullptr;
};
