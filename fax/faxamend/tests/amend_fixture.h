// A fax folder for faxamend runs: the built faxamend and faxdispatch in $FAX/bin,
// quire_print in $OMRA/bin, a queue.txt of three jobs (12, 14, 15) and their queue SHEAFs
// written with the output library's sheaf writer, and helpers that run faxamend as a
// process and read the queue back.
#pragma once

#include "spi/output/keloutput/sheaf_header.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/services/dates.h"
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/sheaf_reader.h"
#include "platform/fax/field_lines.h"
#include "platform/fax/queue_file.h"
#include "platform/fax/testing/fax_world.h"
#include "platform/sys/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// code stays -1 when the program could not be started, a value that matches none of the exit codes
// the tests expect.
struct AmendRun {
    int code = -1;
    std::string out;
};

// Builds on FaxWorld's temporary folder and adds what faxamend and the renderer need. The
// constructor sets the environment, links the renderer, writes a form, and then gives each job a
// data file and a SHEAF before the queue names it. Tests change the files through the same
// helpers, run the program with amend() and compare what queue_line() and sheaf_lines() read back.
class AmendWorld : public FaxWorld {
public:
    AmendWorld()
        : FaxWorld(std::map<std::string, std::string> {{"faxamend", FAXAMEND_PATH}, {"faxdispatch", FAXDISPATCH_PATH}})
        , omra_("OMRA", dir().str("omra").c_str())
        , keltmp_("KELTMP", dir().str("tmp").c_str())
        , login_("SSLOGIN", "ann")
        , inifile_("INIFILE", nullptr)
    {
        env_overlay_reset();
        const std::time_t now = std::time(nullptr);
        // Past 18:00 this falls on the next day: a world made at 20:30 has "0230" as its later
        // time, while today_ stays the day of the start.
        const std::time_t then = now + 6 * 3600;
        std::tm local {};
        localtime_r(&now, &local);
        char text[32];
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
        today_ = text;
        localtime_r(&then, &local);
        std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour, local.tm_min);
        later_ = text;
        std::filesystem::create_directories(dir().path() / "omra" / "bin");
        std::filesystem::create_directories(dir().path() / "tmp");
        std::filesystem::create_directories(dir().path() / "forms");
        std::filesystem::create_symlink(QUIRE_PRINT_PATH, dir().path() / "omra" / "bin" / "quire_print");
        // page() names this form for each job's data, so the renderer can turn a job into a real
        // page.
        write_file(dir().path() / "forms" / "box.frm",
            "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
            "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\nbox(2, 1, 1, 1, \"s100\")\n");
        for (const int id : {12, 14, 15}) {
            std::filesystem::create_directories(folder().queue_job(id));
            write_file(folder().queue_job(id) + "/1-data.txt", "line\n");
            queue_sheaf(id, {});
        }
        // Tests rely on this order: queue_text()[0] is job 12 and queue_text()[2] is job 15, the
        // neighbours that a change to 14 must not touch.
        fax::write_lines(folder().queue_file(), {line(12), line(14), line(15)});
    }

    // A queue line as the dispatcher keeps it: queued today, to be sent six hours from the
    // world's start (so that a dispatcher started by a test sends nothing).
    std::string line(int id, const char* status = "Q") const
    {
        // SALES and the two phone numbers are the ones queue_sheaf() writes, so the line and the
        // SHEAF describe the same job.
        return std::to_string(id) + ":" + today_ + ":0930:ann:1:" + status + ":1:SALES:555 0101:555 0100:" + later_
            + ":N:3:10:0";
    }
    const std::string& later() const { return later_; }
    // A page record of the job's data copy with every field set.
    std::string page(int id, const std::string& flags = "1") const
    {
        // Fields are separated by colons, so paths and free values pass through sheaf_text;
        // docid=D:1 has a colon of its own.
        return "page:C:1-data.txt:O:box.frm:" + sheaf_text(folder().queue_job(id) + "/overlay.ann") + ":" + flags
            + ":" + sheaf_text(dir().str("forms")) + ":" + sheaf_text("folid=F1,docid=D:1,page=1");
    }
    // The job's queue SHEAF: the writer's fax header, then the extra records (pages among
    // them) as they stand.
    std::string queue_sheaf(int id, const std::vector<std::string>& extra, int scale_mode = 2) const
    {
        // Opening with "w+b" empties an existing SHEAF, so a test may call this again to replace
        // the one the constructor wrote.
        const std::string path = folder().queue_job(id) + "/SHEAF";
        std::FILE* out = std::fopen(path.c_str(), "w+b");
        KelSheafVerifyAdd(out);
        SheafHeader header;
        header.stream = out;
        header.sheaf_name = path;
        header.send_time = "1430";
        header.save = 1;
        header.retry_count = 3;
        header.retry_interval = 10;
        header.priority = 1;
        // The rewrite test expects these numbers back as words: orientation 4 as portrait, paper
        // size 16 as a4, two_sided 2 as both, and scale mode 2 with two rows and two columns as
        // resize2x2.
        header.orientation = 4;
        header.paper_size = 16;
        header.scale_mode = scale_mode;
        header.tile_rows = 2;
        header.tile_columns = 2;
        header.two_sided = 2;
        header.format = "fine";
        header.device = "Fax";
        header.phone_id = "SALES";
        header.phone = "555 0100";
        header.alternate_phone = "555 0101";
        header.free_line = "free words";
        EXPECT_EQ(WriteSheafHeader(header), 0u);
        for (const std::string& record : extra)
            EXPECT_EQ(sheaf_line(out, record), 0u);
        // Comes after the last record, so the verify line is brought up to date with the complete
        // contents.
        KelSheafVerifyAdd(out);
        std::fclose(out);
        return path;
    }

    // faxamend with the arguments, to its end; its standard output.
    AmendRun amend(const std::vector<std::string>& arguments) const
    {
        const std::string out = dir().str("amend.out");
        // The output is opened for appending, so text left from an earlier run would otherwise be
        // taken for this one's.
        std::filesystem::remove(out);
        sys::SpawnPlan plan;
        plan.argv = {bin("faxamend")};
        plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(out);
        plan.error = sys::StreamSource::same_as_output();
        auto started = sys::spawn(plan);
        AmendRun run;
        if (started.error)
            return run;
        // This is the code before encoding, such as 768 or 2816, numbers too large for the single
        // byte of a POSIX exit status.
        run.code = started.process.wait().code;
        run.out = read_file(out);
        return run;
    }

    std::vector<std::string> queue_text() const
    {
        // A queue file that cannot be read looks like an empty queue here.
        return fax::read_lines(folder().queue_file()).value_or(std::vector<std::string>());
    }
    // Gives an empty line when the job is not in the queue, so a missing job shows as a failed
    // comparison rather than an error.
    fax::QueueLine queue_line(int id) const
    {
        for (const std::string& text : queue_text())
            if (fax::QueueLine::parse(text).id() == id)
                return fax::QueueLine::parse(text);
        return {};
    }
    std::string sheaf_of(int id) const { return read_file(folder().queue_job(id) + "/SHEAF"); }
    std::vector<std::string> sheaf_lines(int id) const
    {
        std::vector<std::string> lines;
        const std::string text = sheaf_of(id);
        // Text after the last line feed still counts as a line, but a final line feed adds no
        // empty one: "a\nb" and "a\nb\n" both give two lines.
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

private:
    std::string today_;
    std::string later_;
    // The spawned programs inherit these settings. Their paths come from dir(), which is ready
    // because the FaxWorld base is constructed before the members. INIFILE is unset so that a
    // value from the tester's own environment cannot reach faxamend.
    ScopedProcessEnv omra_;
    ScopedProcessEnv keltmp_;
    ScopedProcessEnv login_;
    ScopedProcessEnv inifile_;
};
