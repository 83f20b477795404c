// A fax folder with the real faxdispatch and quire_print: $FAX/bin/faxdispatch, $OMRA/bin/
// quire_print, KELTMP, a form that draws a black inch, and helpers that write verified
// sheafs, start faxdispatch as the output library does (wait mode 4), talk to its window
// and read the queue, the sent log and the spool.
#pragma once

#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/process_start.h"
#include "platform/fax/field_lines.h"
#include "platform/fax/job_record.h"
#include "platform/fax/queue_file.h"
#include "platform/fax/sent_log.h"
#include "platform/fax/testing/fax_world.h"
#include "platform/sys/spawn.h"
#include "platform/win/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

class DispatchWorld : public FaxWorld {
public:
    DispatchWorld()
        : FaxWorld(std::map<std::string, std::string> {
            {"faxdispatch", FAXDISPATCH_PATH}, {"faxdial", FAXDIAL_PATH}, {"faxsweep", FAXSWEEP_PATH}})
        , omra_("OMRA", dir().str("omra").c_str())
        , keltmp_("KELTMP", dir().str("tmp").c_str())
    {
        env_overlay_reset();
        std::filesystem::create_directories(dir().path() / "omra" / "bin");
        std::filesystem::create_directories(dir().path() / "tmp");
        std::filesystem::create_directories(dir().path() / "forms");
        std::filesystem::create_symlink(QUIRE_PRINT_PATH, dir().path() / "omra" / "bin" / "quire_print");
        write_file(dir().path() / "forms" / "box.frm",
            "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
            "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\nbox(2, 1, 1, 1, \"s100\")\n");
        write_file(dir().path() / "data.txt", "line\n");
    }
    ~DispatchWorld() { stop_dispatcher(); }

    std::string keltmp() const { return dir().str("tmp"); }
    // A page record of a one-page form with the data file and its copy mark.
    std::string page(const std::string& data, const char* mark = "O") const
    {
        return "page:C:" + data + ":" + mark + ":box.frm:::" + dir().str("forms");
    }
    std::string page() const { return page(dir().str("data.txt")); }

    // A fax sheaf: "format:fine", the header records given, then pages copies of page().
    std::string sheaf(const std::string& path, std::vector<std::string> records, int pages = 1) const
    {
        records.insert(records.begin(), "format:fine");
        for (int i = 0; i < pages; ++i)
            records.push_back(page());
        return signed_sheaf(path, records);
    }
    static std::string signed_sheaf(const std::string& path, const std::vector<std::string>& records)
    {
        std::FILE* out = std::fopen(path.c_str(), "w+b");
        KelSheafVerifyAdd(out);
        std::fseek(out, 0, SEEK_END);
        for (const std::string& record : records)
            std::fprintf(out, "%s\n", record.c_str());
        KelSheafVerifyAdd(out);
        std::fclose(out);
        return path;
    }

    // faxdispatch with the arguments, as the output library starts it: wait mode 4.
    int start(const std::string& arguments) const
    {
        return zun_winexec(bin("faxdispatch") + " " + arguments, 0, 4, nullptr, nullptr, nullptr);
    }
    // A fax program of the folder run to its end with an argument vector and standard input
    // from the text; its exit code (read by the shared rule).
    int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = {}) const
    {
        const std::string input_file = dir().str("input.txt");
        write_file(input_file, input);
        sys::SpawnPlan plan;
        plan.argv = {bin(program)};
        plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
        plan.input = sys::StreamSource::read_from(input_file);
        plan.output = plan.error = sys::StreamSource::append_to(dir().str("output.txt"));
        auto started = sys::spawn(plan);
        return started.error ? -1 : started.process.wait().code;
    }
    std::string output() const { return std::filesystem::exists(dir().path() / "output.txt") ? read_file(dir().path() / "output.txt") : ""; }

    // Returns once the folder's dispatcher has ended.
    void wait_for_dispatcher() const
    {
        sys::NamedMutex dispatching = folder().mutex("faxdispatch");
        dispatching.lock();
    }

    win::HWND dispatcher_window() const
    {
        return win::FindWindowEx(win::HWND_MESSAGE, nullptr, "FaxDispatch", nullptr);
    }
    // One job record to the dispatcher, as faxamend sends it.
    void send(const fax::FaxJobRecord& record) const { send_bytes(fax::encode_job_record(record)); }
    void send_bytes(const std::vector<std::uint8_t>& block, unsigned long kind = 0) const
    {
        const win::HWND window = dispatcher_window();
        ASSERT_NE(window, nullptr);
        win::COPYDATASTRUCT data {kind, static_cast<win::DWORD>(block.size()), block.data()};
        win::SendMessage(window, win::WM_COPYDATA, 0, win::to_lparam(&data));
    }
    // Returns once the dispatcher has looked at its queue after the messages sent so far
    // (a record that changes nothing, answered only after that look).
    void settle() const
    {
        fax::FaxJobRecord nothing;
        nothing.command = fax::job_command::suspend;
        nothing.job_id = 999999;
        send(nothing);
    }

    std::vector<fax::QueueLine> queue() const
    {
        std::vector<fax::QueueLine> lines;
        for (const std::string& text : fax::read_lines(folder().queue_file()).value_or(std::vector<std::string>()))
            lines.push_back(fax::QueueLine::parse(text));
        return lines;
    }
    std::vector<fax::SentLine> sent() const
    {
        std::vector<fax::SentLine> lines;
        for (const std::string& text : fax::read_lines(folder().sent_log()).value_or(std::vector<std::string>()))
            lines.push_back(fax::SentLine::parse(text));
        return lines;
    }
    // The spool's entries, in number order.
    std::vector<std::string> spool() const
    {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder().incoming_folder()))
            entries.push_back(entry.path().string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // A send time six hours from now as "HHMM": scheduled, not due.
    static std::string later()
    {
        const std::time_t then = std::time(nullptr) + 6 * 3600;
        std::tm local {};
        localtime_r(&then, &local);
        char text[8];
        std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour, local.tm_min);
        return text;
    }

private:
    ScopedProcessEnv omra_;
    ScopedProcessEnv keltmp_;
};
