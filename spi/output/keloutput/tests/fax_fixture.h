// The fax jobs' tests: the sheaf fixture with a fax folder of the test's own whose bin/
// links the built fax programs (faxdispatch, faxamend, faxdial, faxsweep), quire_print in
// $OMRA/bin for the dispatcher's renders, the variables the started programs read set in the
// process environment too, and helpers that install the recording stand-in in a program's
// place, read what it recorded, and make lists of pages and fax jobs.
#pragma once

#include "spi/output/keloutput/tests/sheaf_fixture.h"

#include "spi/output/keloutput/fax_jobs.h"

#include "client/lib/tasutil/login_state.h"
#include "outside/kellist/fax_lists.h"
#include "platform/fax/field_lines.h"
#include "platform/fax/queue_file.h"
#include "platform/fax/testing/fax_world.h"

#include <ctime>
#include <map>

class FaxJobTest : public SheafTest {
protected:
    void SetUp() override
    {
        SheafTest::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(omra + "/bin");
        fs::create_symlink(QUIRE_PRINT_PATH, omra + "/bin/quire_print");
        environment("OMRA", omra);
        environment("KELTMP", dir.str("tmp"));
        environment("ROZIRERU", client);
        environment("INIFILE", std::nullopt);
        record = dir.str("record.txt");
        environment("PROGRAM_RECORD", record);
        world = std::make_unique<FaxWorld>(std::map<std::string, std::string> {{"faxdispatch", FAXDISPATCH_PATH},
            {"faxamend", FAXAMEND_PATH}, {"faxdial", FAXDIAL_PATH}, {"faxsweep", FAXSWEEP_PATH}});
        permit("OPEN", 0x81);
        // Cover form 8 has no cover page among the host's files: the renderer draws the form.
        write_file(client + "/coldform/g_form/faxcover/MISSING", box_form);
        EXPECT_EQ(set_option('F', "Cover Sheet", "8"), 0u);
        login_state_reset();
        SpiInitLocalFax();
    }
    void TearDown() override
    {
        world.reset();
        login_state_reset();
        SheafTest::TearDown();
        while (!variables.empty())
            variables.pop_back(); // the last set first, so each one puts back what it found
    }

    // A variable of the process environment (what the started programs see) and the overlay;
    // nullopt unsets it in both.
    void environment(const char* name, const std::optional<std::string>& value)
    {
        variables.push_back(std::make_unique<ScopedProcessEnv>(name, value ? value->c_str() : nullptr));
        if (value)
            zun_putenv(std::string(name) + "=" + *value);
        else
            zun_putenv(std::string(name) + "=");
    }

    // The recording stand-in in the fax program's place.
    void record_as(const char* program) const
    {
        std::filesystem::remove(world->bin(program));
        std::filesystem::create_symlink(PROGRAM_RECORDER_PATH, world->bin(program));
    }

    // What the recorder saw of each run: its arguments, and its standard input's lines and
    // their file's permission bits when PROGRAM_INPUT is set.
    struct Run {
        std::vector<std::string> arguments;
        std::vector<std::string> input;
        std::string input_mode;
    };
    std::vector<Run> runs() const
    {
        std::vector<Run> found;
        if (!std::filesystem::exists(record))
            return found;
        for (const std::string& line : lines(read_file(record))) {
            if (line == "run")
                found.emplace_back();
            else if (found.empty())
                continue;
            else if (line.starts_with("arg "))
                found.back().arguments.push_back(line.substr(4));
            else if (line.starts_with("input-mode "))
                found.back().input_mode = line.substr(11);
            else if (line.starts_with("input "))
                found.back().input.push_back(line.substr(6));
        }
        return found;
    }
    void forget_runs() const { std::filesystem::remove(record); }

    // A document of security type OPEN with pages of the kinds and contents (C and M pages
    // over form 1).
    std::vector<image_t> pages(const std::vector<std::pair<char, std::string>>& kinds, const std::string& id = {})
    {
        doc_t d;
        d.doc_sstype = "OPEN";
        d.doc_docid = id;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10037, &d, WireSlot()}), 0u);
        std::vector<image_t> made;
        std::int16_t n = 1;
        for (const auto& [kind, contents] : kinds)
            made.push_back(add_page(d, n++, kind, contents, 0, kind == 'C' || kind == 'M' ? 1 : 0));
        return made;
    }

    // A server list of fax jobs (ListType 14), every job selected.
    static std::int16_t job_list(const std::vector<IFaxStatus>& jobs)
    {
        std::int16_t list = -1;
        EXPECT_EQ(SpiListOpen(LIST_FAX_STATUS, list, 1, -1, 0), 0u);
        for (const IFaxStatus& job : jobs)
            EXPECT_EQ(SpiListAdd(list, std::as_bytes(std::span(&job, 1))), 0u);
        EXPECT_EQ(SpiListSelectAll(list), 0u);
        return list;
    }
    static IFaxStatus job(std::int32_t id, const std::string& phone, const std::string& alternate,
        std::int16_t priority, std::int16_t retries, std::int16_t interval, const std::string& send_time, char save)
    {
        IFaxStatus status;
        status.long1 = id;
        status.text3 = phone;
        status.text4 = alternate;
        status.text5 = send_time;
        status.ch2 = save;
        status.shorts[0] = priority;
        status.shorts[2] = retries;
        status.shorts[3] = interval;
        return status;
    }

    std::vector<fax::QueueLine> queue() const
    {
        std::vector<fax::QueueLine> found;
        for (const std::string& text :
            fax::read_lines(world->folder().queue_file()).value_or(std::vector<std::string>()))
            found.push_back(fax::QueueLine::parse(text));
        return found;
    }

    // The files of KELTMP whose names begin so.
    std::vector<std::string> files_named(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& name : temporary_files())
            if (name.starts_with(prefix))
                found.push_back(name);
        return found;
    }

    // A send time six hours from now as "HHMM": queued, not due.
    static std::string later()
    {
        const std::time_t then = std::time(nullptr) + 6 * 3600;
        std::tm local {};
        localtime_r(&then, &local);
        char text[8];
        std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour % 24, local.tm_min % 60);
        return text;
    }

    std::vector<std::unique_ptr<ScopedProcessEnv>> variables;
    std::unique_ptr<FaxWorld> world;
    std::string record;
};
