// The reduced page-record printer: which records share a sheet, and that the cell always
// moves on, whatever the record draws.
#include "spi/output/stripe/stripe_print.h"
#include "spi/output/stripe/tests/stripe_fixture.h"

#include "spi/output/destination/output_mode.h"
#include "spi/output/raster/page_layout.h"
#include "spi/output/raster/pcl_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

class IndexJob {
public:
    IndexJob()
    {
        jobs_ = world_.folder("jobs");
        form_ = world_.dir().str("barcode.frm");
        csv_ = world_.text("records.csv", "alpha,beta\n");
        std::FILE* out = std::fopen(form_.c_str(), "w");
        write_barcode_form(out);
        std::fclose(out);
        stripe_print_reset();
        printer_cfg_use_device("Index", "LS");
        std::string no_name;
        EXPECT_EQ(lp_open_printer(jobs_, "-o raw", no_name, 0), 1);
        lp_start_job(csv_);
        raster_job_start();
    }
    ~IndexJob()
    {
        lp_reset();
        stripe_print_reset();
    }
    SheafRecord record(const std::string& type, const std::string& flags = "") const
    {
        SheafRecord page;
        page.field[0] = "page";
        page.field[1] = type;
        page.field[2] = csv_;
        page.field[3] = "O";
        page.field[4] = form_;
        page.field[6] = flags;
        page.count = 9;
        return page;
    }
    // Sheets put out so far.
    long sheets()
    {
        std::FILE* out = lp_output_stream();
        if (!out)
            return 0;
        std::fflush(out);
        const std::string job = read_file(lp_destination().job_file_path);
        return std::count(job.begin(), job.end(), '\f');
    }

private:
    StripeWorld world_;
    std::string jobs_;
    std::string form_;
    std::string csv_;
};

TEST(StripePrint, IndexRecordsShareASheetWhileTheirPlacementHolds)
{
    IndexJob job;
    struct Step {
        std::string type;
        std::string flags;
        std::string scale;
        long sheets_after; // sheets put out once the record was printed
        int row, column; // the cell the next record gets
    };
    const Step steps[] = {
        {"M", "", "shrink2x2", 0, 0, 1},
        {"M", "", "shrink2x2", 0, 1, 0},
        // A binding break starts a new sheet from a cell that is not the first.
        {"M", "B", "shrink2x2", 1, 0, 1},
        // So does another placement; one cell a sheet then puts each page out.
        {"M", "", "none", 3, 0, 0},
        // A record of another type draws nothing, yet its cell is used up.
        {"T", "", "shrink1x2", 3, 0, 1},
        {"M", "", "shrink1x2", 4, 0, 0},
    };
    for (const Step& step : steps) {
        const SheafRecord record = job.record(step.type, step.flags);
        EXPECT_EQ(print_index_record(&record, "auto", step.scale, "both", 1, "", 0), 0);
        EXPECT_EQ(job.sheets(), step.sheets_after) << step.type << step.flags << " " << step.scale;
        EXPECT_EQ(page_layout().row_index, step.row) << step.type << step.flags << " " << step.scale;
        EXPECT_EQ(page_layout().column_index, step.column) << step.type << step.flags << " " << step.scale;
        EXPECT_EQ(page_layout().two_sided_mode, 2);
        EXPECT_EQ(page_layout().lock_mask, 0) << "the mask is cleared after each record";
    }
    EXPECT_EQ(print_index_record(nullptr, "auto", "none", "both", 0, "", 0), 1);
}

} // namespace
