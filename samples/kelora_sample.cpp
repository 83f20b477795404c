// kelora_sample: the whole system on one machine, over a data root of its own.
//
//   kelora_sample run --root DIR [--reload] [--first-step N --steps M]
//   kelora_sample status --root DIR
//   kelora_sample stop --root DIR
//
// run makes the data root once (a host on 127.0.0.1 with the administrator "admin", whose
// generated password goes to an owner-only file and is printed this once), starts the
// database server and the main server in the background, makes the cabinet "Sample", loads
// the sample report with loader_host and rptloader, prints the first document with
// quire_print as PCL5 and as Group 4 TIFF pages, shows its first page in the viewer's
// display window offscreen and saves a PNG of it, files a page from the virtual scanner's
// folder as a new document, and prints a summary. A second run reuses the root, the running
// servers and the loaded report (--reload loads it again). Each step prints one line
// "[n/m] ..."; a failing step prints why, naming its log, stops what this run started and
// exits non-zero.
//
// The programs it runs are those of the tree it was built in; the sample's files are in
// samples/statements of the source tree.

#include "samples/sample_servers.h"
#include "samples/sample_viewer.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "outside/kelsvr/server/host_creation.h"
#include "platform/sys/private_file.h"
#include "platform/sys/spawn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sample::Root;
using sample::RootSettings;

constexpr const char* cabinet_name = "Sample";
constexpr const char* administrator = "admin";

// Both numbers let a calling script count these steps within its own; steps at 0 or below means
// that no total was given.
struct Options {
    std::string command;
    std::string root;
    bool reload = false;
    int first_step = 1;
    int steps = 0;
};

// A step that failed: why, and the log that says more (may be empty).
struct Failure {
    std::string reason;
    std::string log;
};

// A file that cannot be opened gives an empty text, the same as an empty file, so callers that
// care must test for it.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_text(const std::string& path, const std::string& text)
{
    return sample::write_private(path, text);
}

// The values are matched by position, so their order must follow that of sample::Programs. The
// build has to define each macro as a path.
sample::Programs built_programs()
{
    return {KELORA_SAMPLE_KELSVR, KELORA_SAMPLE_DBSVR, KELORA_SAMPLE_DBSISAM,
        KELORA_SAMPLE_LOADER_HOST, KELORA_SAMPLE_RPTLOADER, KELORA_SAMPLE_QUIRE_PRINT};
}

const std::string& sample_files()
{
    static const std::string folder = KELORA_SAMPLE_FILES;
    return folder;
}

// Runs a program to its end with its output and errors appended to the log (standard
// output to `output` instead when given). Empty, or why it failed.
std::string run_program(const std::vector<std::string>& argv, const std::string& log,
    const std::string& output = {}, const std::string& directory = {})
{
    sys::SpawnPlan plan;
    plan.argv = argv;
    // A program that tries to read its input meets the end of the file at once and cannot wait on
    // the user's terminal.
    plan.input = sys::StreamSource::null_device();
    // Output is appended, never cut, so a caller that wants this run's output alone must remove
    // the old file first, as print_first_document does.
    plan.output = sys::StreamSource::append_to(output.empty() ? log : output);
    plan.error = sys::StreamSource::append_to(log);
    plan.directory = directory;
    sys::SpawnResult started = sys::spawn(plan);
    if (started.error != 0)
        return "cannot run " + argv.front() + ": " + std::strerror(started.error);
    const sys::ProcessEnd end = started.process.wait();
    const std::string name = fs::path(argv.front()).filename().string();
    // A signal is looked at before the exit code, because a killed program has no exit code of its
    // own to report.
    if (end.signal != 0)
        return name + " ended by signal " + std::to_string(end.signal);
    if (end.code != 0)
        return name + " exited with code " + std::to_string(end.code);
    return {};
}

// The steps of one run, numbered from the first step the caller gave.
class SampleRun {
public:
    SampleRun(const Options& options, Root root)
        : options_(options)
        , root_(std::move(root))
        , programs_(built_programs())
        , step_(options.first_step - 1)
    {
    }

    int run();

private:
    // Announces the next step and remembers its text for fail(). std::endl flushes, so the line is
    // seen before a long step begins.
    void step(const std::string& text)
    {
        ++step_;
        current_ = text;
        std::cout << "[" << step_ << "/" << total() << "] " << text << " ..." << std::endl;
    }
    // The 7 is the number of step() calls in run() and must change with them. With first step 3
    // and no total given, the last step is 3 - 1 + 7 = 9.
    int total() const { return options_.steps > 0 ? options_.steps : options_.first_step - 1 + 7; }
    int fail(const Failure& failure);

    // Those that return an optional give nullopt on success, or else the Failure that run() passes
    // to fail(). They lean on members set by the ones before, so the order in run() matters.
    std::optional<Failure> make_or_reuse_root();
    std::optional<Failure> fill_new_root();
    std::optional<Failure> start_servers();
    std::optional<Failure> log_in_and_make_cabinet();
    std::optional<Failure> load_report();
    std::optional<Failure> print_first_document();
    std::optional<Failure> show_first_page();
    std::optional<Failure> scan_page();
    std::optional<Failure> count_archive();
    void summary() const;
    void set_client_environment() const;

    Options options_;
    Root root_;
    sample::Programs programs_;
    RootSettings settings_;
    int step_ = 0;
    std::string current_;
    // Makes run() show the new password, and is taken back when filling the root fails.
    bool made_root_ = false;
    // Set before the load: true when this run is to load the report. It also decides whether a
    // page is scanned.
    bool loaded_ = false;
    std::vector<std::string> started_; // servers started in this run
    std::string password_; // printed only when the root is made
    int documents_ = 0;
    int pages_ = 0;
    std::string first_document_;
    int first_document_pages_ = 0;
    std::string pcl_, tiff_, png_, scanned_document_;
    // Set by print_first_document and read by show_first_page and scan_page, which therefore have
    // to come later.
    std::string first_page_tiff_;
};

// Reports the failure under the current step and gives the exit code 1. Servers that were already
// running before this run are not in started_ and stay up.
int SampleRun::fail(const Failure& failure)
{
    std::cerr << "kelora_sample: step " << step_ << " (" << current_ << ") failed: " << failure.reason;
    if (!failure.log.empty())
        std::cerr << "; see " << failure.log;
    std::cerr << std::endl;
    // Leave no server of this run behind.
    for (const std::string& server : started_)
        sample::stop_server(root_, server);
    return 1;
}

// Three cases: readable settings mean the root is reused as it is, an absent or empty folder is
// filled, and anything else is refused untouched.
std::optional<Failure> SampleRun::make_or_reuse_root()
{
    std::error_code failure;
    if (sample::read_root_settings(root_, settings_))
        return std::nullopt;
    if (fs::exists(root_.settings_file(), failure))
        return Failure {root_.settings_file() + " is incomplete; remove the root to make it again", {}};
    // The clearing further down deletes everything in the root, so a folder that holds someone's
    // files must be turned away here.
    if (fs::exists(root_.path, failure) && !fs::is_empty(root_.path, failure))
        return Failure {root_.path + " is not empty and is not a sample root", {}};
    fs::create_directories(root_.path, failure);
    if (failure || ::access(root_.path.c_str(), W_OK) != 0)
        return Failure {"cannot make the data root " + root_.path + ": "
                + (failure ? failure.message() : std::string(std::strerror(errno))),
            {}};
    // Replaces the mode, so group and others lose any access that an existing empty folder gave
    // them.
    fs::permissions(root_.path, fs::perms::owner_all, failure);
    std::optional<Failure> made = fill_new_root();
    if (made) {
        // Nothing half-made is left: the next run makes the root afresh.
        for (const auto& entry : fs::directory_iterator(root_.path, failure))
            fs::remove_all(entry.path(), failure);
        made_root_ = false;
        password_.clear();
    }
    return made;
}

std::optional<Failure> SampleRun::fill_new_root()
{
    std::error_code failure;
    for (const char* folder : {"run", "log", "db", "tmp", "output", "scanner", "loader", "config"}) {
        // create_directory also returns false for a folder that exists already, without setting an
        // error; just a set error counts as a failure.
        if (!fs::create_directory(root_.folder(folder), failure) && failure)
            return Failure {"cannot make " + root_.folder(folder) + ": " + failure.message(), {}};
    }
    made_root_ = true;
    settings_.kelsvr_port = sample::free_loopback_port();
    settings_.dbsvr_port = sample::free_loopback_port();
    while (settings_.dbsvr_port == settings_.kelsvr_port)
        settings_.dbsvr_port = sample::free_loopback_port();
    if (settings_.kelsvr_port == 0 || settings_.dbsvr_port == 0)
        return Failure {"no free port on 127.0.0.1", {}};

    password_ = sample::generate_password();
    // The file ends in a line break, which log_in_and_make_cabinet cuts off again.
    if (!sample::write_private(root_.password_file(), password_ + "\n"))
        return Failure {"cannot write " + root_.password_file(), {}};
    kelsvr::NewHost host;
    host.name = settings_.host;
    host.address = "127.0.0.1";
    host.port = settings_.kelsvr_port;
    host.administrator = administrator;
    host.password = password_;
    if (std::string error = kelsvr::create_host(root_.hosts(), host); !error.empty())
        return Failure {error, {}};
    // Written last, because readable settings are what make a later run take the root as complete.
    if (!sample::write_root_settings(root_, settings_))
        return Failure {"cannot write " + root_.settings_file(), {}};
    return std::nullopt;
}

// Brings up the database server and then the main server, skipping one that already runs. At the
// first failure it returns, and fail() stops what was started before it.
std::optional<Failure> SampleRun::start_servers()
{
    struct Server {
        std::string name;
        std::uint16_t port;
        std::vector<std::string> argv;
        std::string ready;
    };
    const Server servers[] = {
        {"dbsvr", settings_.dbsvr_port,
            {programs_.dbsvr, "--root", root_.database(), "--address", "127.0.0.1", "--port",
                std::to_string(settings_.dbsvr_port), "--plugin", programs_.dbsisam},
            "dbsvr: listening on"},
        {"kelsvr", settings_.kelsvr_port, {programs_.kelsvr, "--root", root_.hosts()}, "kelsvr: host "},
    };
    for (const Server& server : servers) {
        // A server found running is not noted in started_, so a later failure of this run does not
        // stop it.
        if (sample::running_server(root_, server.name) != 0)
            continue;
        // Another program on the port would answer in the server's place.
        if (sample::port_answers(server.port)) {
            const std::string log = root_.log(server.name);
            // The server never ran and so wrote no log; the reason is put there because the
            // Failure names that file.
            write_text(log, server.name + ": port " + std::to_string(server.port)
                    + " on 127.0.0.1 is taken by another program\n");
            return Failure {server.name + " cannot start: port " + std::to_string(server.port)
                    + " on 127.0.0.1 is taken by another program",
                log};
        }
        pid_t pid = 0;
        if (std::string error = sample::start_server(root_, server.name, server.argv, server.ready, pid);
            !error.empty())
            return Failure {error, root_.log(server.name)};
        // Noted as soon as it is up, so that fail() can stop it even if the next server does not
        // start.
        started_.push_back(server.name);
    }
    return std::nullopt;
}

// Needs the ports in settings_, so it runs after the root is made or read. The overlay serves this
// process and setenv serves the programs it starts. The final 0 for XDG_RUNTIME_DIR keeps a value
// the user already has.
void SampleRun::set_client_environment() const
{
    zun_putenv("KELSVR_PORT=" + std::to_string(settings_.kelsvr_port));
    zun_putenv("KELTMP=" + root_.folder("tmp"));
    zun_putenv("LOGFILE=" + root_.log("client"));
    zun_putenv("XDG_CONFIG_HOME=" + root_.folder("config"));
    zun_putenv("OMRA=" + root_.folder("loader"));
    zun_putenv("ROZIRERU=" + sample_files());
    // The children read the same settings from the process environment.
    ::setenv("KELSVR_PORT", std::to_string(settings_.kelsvr_port).c_str(), 1);
    ::setenv("KELTMP", root_.folder("tmp").c_str(), 1);
    ::setenv("OMRA", root_.folder("loader").c_str(), 1);
    ::setenv("ROZIRERU", sample_files().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root_.folder("config").c_str(), 1);
    // Qt wants a private runtime folder and says so on standard error when there is none.
    ::setenv("XDG_RUNTIME_DIR", root_.folder("tmp").c_str(), 0);
}

std::optional<Failure> SampleRun::log_in_and_make_cabinet()
{
    // Read from the file and not from password_, which is empty when the root is reused.
    const sys::PrivateFileText secret = sys::read_private_file(root_.password_file());
    if (!secret.refusal.empty())
        return Failure {"password file " + root_.password_file() + " refused: " + secret.refusal, {}};
    std::string host = "127.0.0.1", product = "kelora_sample", user = administrator;
    // Keeps the first line. Without a line break find_first_of gives npos, and substr then takes
    // the whole text.
    std::string password = secret.text.substr(0, secret.text.find_first_of("\r\n"));
    const std::string server_log = root_.log("kelsvr");
    if (ErrorWord e = api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}))
        return Failure {"the administrator's login was refused (error " + std::to_string(KelErrNo(e)) + ")",
            server_log};
    // Opening is tried first, since on a reused root the cabinet is normally there. Any error
    // leads on to making it.
    cab_t cabinet;
    cabinet.cab_cabid = cabinet_name;
    ErrorWord opened = api_send(KelGetServerKel(), SvrOpenCab, {&cabinet});
    if (opened == 0)
        return std::nullopt;
    std::string host_name = settings_.host, name = "CABINET_PATH";
    std::optional<std::string> base;
    // The call can succeed and still leave base unset, so both are tested before base is read.
    if (ErrorWord e = api_send(KelGetServerKel(), SvrGetEnv, {&host_name, &name, &base}); e != 0 || !base)
        return Failure {"the host has no CABINET_PATH", server_log};
    // With a base of /srv/base the cabinet gets /srv/base/kel/Sample, and its second path is
    // KEL_BUFF below that.
    const std::string data = *base + "/kel/" + cabinet_name;
    cab_t created;
    created.cab_cabid = cabinet_name;
    created.cab_path = data;
    created.cab_path2 = data + "/KEL_BUFF";
    created.cab_text = host;
    created.cab_flag = 'H';
    created.cab_desc = "Sample statements";
    if (ErrorWord e = api_send(KelGetServerKel(), SvrRecAdd, {10002, &created, WireSlot()}))
        return Failure {"the cabinet cannot be made (error " + std::to_string(KelErrNo(e)) + ")", server_log};
    // The record is blanked and keyed again, so nothing the failed open may have left in it goes
    // out with the second try.
    cabinet = cab_t {};
    cabinet.cab_cabid = cabinet_name;
    if (ErrorWord e = api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}))
        return Failure {"the new cabinet cannot be opened (error " + std::to_string(KelErrNo(e)) + ")", server_log};
    return std::nullopt;
}

// Runs the loader as a separate program with its own log. It gets the name of the password file
// and not the password, since other users can often read a program's arguments.
std::optional<Failure> SampleRun::load_report()
{
    const std::string log = root_.log("loader");
    zun_putenv("LOGFILE=" + log);
    ::setenv("LOGFILE", log.c_str(), 1);
    ::setenv("LOAD_COUNTS_LOG", root_.log("load-counts").c_str(), 1);
    const std::string error = run_program({programs_.loader_host, "--host", "127.0.0.1", "--user",
                                              administrator, "--password-file", root_.password_file(),
                                              programs_.rptloader, sample_files() + "/report.txt"},
        log);
    // Put back before the error is looked at, so this process logs to the client log again on both
    // ways out.
    zun_putenv("LOGFILE=" + root_.log("client"));
    ::unsetenv("LOAD_COUNTS_LOG");
    if (!error.empty())
        return Failure {error, log};
    // The mark that run() looks for. It is written after a successful load, so a first load that
    // failed is tried again by the next run.
    if (!write_text(root_.folder("loaded"), "loaded\n"))
        return Failure {"cannot write " + root_.folder("loaded"), {}};
    return std::nullopt;
}

// Runs after the scan, so the totals include the document and page that scan_page may have added.
std::optional<Failure> SampleRun::count_archive()
{
    const std::string server_log = root_.log("kelsvr");
    doc_t document;
    std::int32_t count = 0;
    if (api_send(KelGetServerKel(), SvrRecCount, {10037, &document, 0, &count}) != 0)
        return Failure {"the documents cannot be counted", server_log};
    documents_ = count;
    image_t page;
    // Cleared so that the number of documents cannot be taken for the number of pages.
    count = 0;
    if (api_send(KelGetServerKel(), SvrRecCount, {10052, &page, 0, &count}) != 0)
        return Failure {"the pages cannot be counted", server_log};
    pages_ = count;
    return std::nullopt;
}

std::optional<Failure> SampleRun::print_first_document()
{
    const std::string server_log = root_.log("kelsvr");
    doc_t first;
    if (api_send(KelGetServerKel(), SvrRecFirst, {10037, &first, 0, WireSlot()}) != 0)
        return Failure {"the cabinet holds no document", server_log};
    first_document_ = first.doc_docid.str();
    // The document's pages, fetched from the server, one form feed between two.
    std::string data;
    first_document_pages_ = 0;
    image_t walk;
    // The walk starts from a record that holds nothing but the document's id and sequence number.
    walk.image_docid = first.doc_docid.view();
    walk.image_docseq = first.doc_docseq;
    // SvrRecNext can run on into the next document, so id and sequence are compared each time. The
    // loop ends at the first record of another document or at any error, which includes the end of
    // the records.
    for (ErrorWord e = api_send(KelGetServerKel(), SvrRecFirst, {10052, &walk, 17, WireSlot()});
         e == 0 && walk.image_docid.str() == first_document_ && walk.image_docseq == first.doc_docseq;
         e = api_send(KelGetServerKel(), SvrRecNext, {10052, &walk, 17, WireSlot()})) {
        // The fetch gets a copy, so whatever it does to its record cannot move the position of the
        // walk.
        image_t key = walk;
        std::string fetched;
        char temporary = 0;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrGetPageFile, {&key, &fetched, &temporary}))
            return Failure {"page " + std::to_string(walk.image_page) + " of " + first_document_
                    + " cannot be fetched (error " + std::to_string(KelErrNo(error)) + ")",
                server_log};
        // Read before the removal below, which happens just when the call says that the file is a
        // temporary one.
        std::string text = file_text(fetched);
        if (temporary)
            fs::remove(fetched);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        // The counter is tested before it is raised, so the first page gets no form feed. Pages
        // "A\n\n" and "B" lose their last line breaks and become "A\n\fB\n".
        data += (first_document_pages_++ ? "\f" : "") + text + "\n";
    }
    if (first_document_pages_ == 0)
        return Failure {first_document_ + " has no pages", server_log};

    const std::string output = root_.folder("output");
    const std::string data_file = output + "/first-document.txt";
    const std::string ini = root_.folder("loader") + "/quire.ini";
    if (!write_text(data_file, data) || !write_text(ini, "[Environment]\nKELJDL=META\n"))
        return Failure {"cannot write in " + output, {}};
    // Shared by the PCL5 and TIFF jobs, so both print the same data with the same form.
    const std::string page_record
        = "page:C:" + data_file + ":O:statement.frm:::" + sample_files() + "/forms";
    // Writes a job file and returns its path, or an empty text when it cannot be opened.
    // KelSheafVerifyAdd is called on the empty file and again after the records, so the records
    // must all be written between the two calls.
    auto sheaf = [&](const std::string& name, const std::vector<std::string>& records) -> std::string {
        const std::string path = root_.folder("loader") + "/" + name;
        std::FILE* out = std::fopen(path.c_str(), "w+b");
        if (!out)
            return {};
        KelSheafVerifyAdd(out);
        // Puts the records at the end wherever the call before left the position. C also requires
        // such a positioning call between reading and writing the same stream.
        std::fseek(out, 0, SEEK_END);
        for (const std::string& record : records) {
            std::fputs(record.c_str(), out);
            std::fputc('\n', out);
        }
        KelSheafVerifyAdd(out);
        std::fclose(out);
        return path;
    };
    const std::string log = root_.log("quire_print");
    pcl_ = output + "/first-document.pcl";
    tiff_ = output + "/first-document.tif";
    // quire_print's standard output is appended to this file, so an old one would stay in front of
    // the new pages.
    fs::remove(pcl_);
    const std::string pcl_job = sheaf("pcl.shf", {"format:pcl5", "user:sample", page_record});
    if (pcl_job.empty())
        return Failure {"cannot write the PCL5 job", {}};
    if (std::string error = run_program({programs_.quire_print, "-i", ini, pcl_job}, log, pcl_); !error.empty())
        return Failure {error, log};

    // Group 4 pages, one file each, joined into one multi-page file.
    const std::string pages = output + "/pages";
    std::error_code ignored;
    // Pages of an earlier run must go, or a leftover page.001 could be shown and scanned as if it
    // were new.
    fs::remove_all(pages, ignored);
    fs::create_directory(pages, ignored);
    const std::string tiff_job = sheaf("tiff.shf", {"user:sample", page_record});
    const std::string listing = root_.folder("loader") + "/tiff-pages.txt";
    // The listing is appended to as well; old lines would join pages twice or name files that are
    // gone.
    fs::remove(listing, ignored);
    if (std::string error
        = run_program({programs_.quire_print, "-i", ini, "-l", pages, tiff_job}, log, listing, pages);
        !error.empty())
        return Failure {error, log};
    fs::remove(tiff_, ignored);
    std::istringstream files(file_text(listing));
    std::string page_file;
    int joined = 0;
    while (std::getline(files, page_file)) {
        if (page_file.empty())
            continue;
        if (TiffAppendPage(tiff_, page_file) != 0) {
            // The call without a page is made on both ways out of the loop, here after a failure
            // and below after the last page.
            TiffAppendPage(tiff_, std::nullopt);
            return Failure {"page " + page_file + " cannot be joined into " + tiff_, log};
        }
        ++joined;
    }
    TiffAppendPage(tiff_, std::nullopt);
    // Catches a quire_print that exits with 0 but lists no file, which would otherwise leave no
    // TIFF to show.
    if (joined == 0)
        return Failure {"quire_print wrote no TIFF page", log};
    // Found by its fixed name in the pages folder and not taken from the listing.
    first_page_tiff_ = pages + "/page.001";
    return std::nullopt;
}

std::optional<Failure> SampleRun::show_first_page()
{
    png_ = root_.folder("output") + "/first-page.png";
    std::error_code ignored;
    // Without this, a picture from an earlier run could pass for the new one.
    fs::remove(png_, ignored);
    if (std::string error = sample::show_page_picture(first_page_tiff_, png_); !error.empty())
        return Failure {error, root_.log("client")};
    return std::nullopt;
}

// Copies the printed page into the scanner's folder, scans it, and files the result in three
// requests: the document record, the page record, then the page file.
std::optional<Failure> SampleRun::scan_page()
{
    // The virtual scanner's folder holds a TIFF of the sample: the printed first page.
    const std::string folder = root_.folder("scanner");
    std::error_code failure;
    fs::copy_file(first_page_tiff_, folder + "/statement.tif", fs::copy_options::overwrite_existing, failure);
    if (failure)
        return Failure {"cannot put a page into " + folder + ": " + failure.message(), {}};
    std::string page_file;
    if (std::string error = sample::scan_first_page(folder, page_file); !error.empty())
        return Failure {error, root_.log("client")};

    const std::string server_log = root_.log("kelsvr");
    doc_t document;
    document.doc_docid = "SCANNED";
    document.doc_docseq = 0;
    if (ErrorWord e = api_send(KelGetServerKel(), SvrRecAdd, {10036, &document, WireSlot()}))
        return Failure {"the new document cannot be added (error " + std::to_string(KelErrNo(e)) + ")", server_log};
    image_t page;
    // Id and sequence are taken from the document record after the add, so a value changed by that
    // call carries over to the page.
    page.image_docid = document.doc_docid.view();
    page.image_docseq = document.doc_docseq;
    page.image_page = 1;
    page.image_type = 'T';
    if (ErrorWord e = api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}))
        return Failure {"the scanned page's record cannot be added (error " + std::to_string(KelErrNo(e)) + ")",
            server_log};
    std::string path = page_file;
    if (ErrorWord e = api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path})) {
        // Takes the page record back, so that no record is left pointing at a page that was never
        // stored.
        image_t key = page;
        api_send(KelGetServerKel(), SvrRecDelete, {10051, &key});
        return Failure {"the scanned page cannot be stored (error " + std::to_string(KelErrNo(e)) + ")", server_log};
    }
    scanned_document_ = document.doc_docid.str() + "." + std::to_string(document.doc_docseq);
    // Removed once the page is filed. An error here is ignored, as the next scan overwrites the
    // file anyway.
    fs::remove(folder + "/statement.tif", failure);
    return std::nullopt;
}

// How the user stops the servers: scripts/run says how it was called.
std::string stop_command(const std::string& root)
{
    // A value that is set but empty counts as not set, and the plain command with the root's path
    // is shown instead.
    const char* given = std::getenv("KELORA_RUN_STOP");
    return given && *given ? std::string(given) : "kelora_sample stop --root " + root;
}

void SampleRun::summary() const
{
    std::cout << "\nKelora sample\n"
              << "  data root:      " << root_.path << "\n"
              << "  servers:        kelsvr on 127.0.0.1 port " << settings_.kelsvr_port
              << ", dbsvr on 127.0.0.1 port " << settings_.dbsvr_port << "\n"
              << "  cabinet:        " << cabinet_name << "\n"
              << "  documents:      " << documents_ << "\n"
              << "  pages:          " << pages_ << "\n"
              << "  first document: " << first_document_ << " (" << first_document_pages_ << " pages)\n"
              << "  PCL5:           " << pcl_ << "\n"
              << "  TIFF:           " << tiff_ << "\n"
              << "  PNG:            " << png_ << "\n";
    // Empty unless this run filed a scanned page, so a run that reuses the loaded report leaves
    // the line out.
    if (!scanned_document_.empty())
        std::cout << "  scanned into:   " << scanned_document_ << "\n";
    std::cout << "  log in as:      " << administrator << ", password in " << root_.password_file() << "\n"
              << "  stop with:      " << stop_command(root_.path) << "\n";
}

// Goes through the steps in order and returns the exit code: 0 after the summary, 1 from fail().
// The servers are left running on success, so that the next run can use them.
int SampleRun::run()
{
    ::umask(077);
    // Read early just to word the first step; make_or_reuse_root reads the settings again and
    // decides for itself.
    const bool existed = sample::read_root_settings(root_, settings_);
    step(existed ? "reusing the data root " + root_.path : "making the data root " + root_.path);
    if (auto failure = make_or_reuse_root())
        return fail(*failure);
    if (made_root_)
        std::cout << "      administrator \"" << administrator << "\", password " << password_
                  << "\n      (shown this once; kept in " << root_.password_file()
                  << ", readable only by you)" << std::endl;

    // Says "running" when both are up. With one of them down the line says "starting", and
    // start_servers still leaves the other alone.
    const bool running = sample::running_server(root_, "kelsvr") && sample::running_server(root_, "dbsvr");
    step(std::string(running ? "servers running" : "starting servers") + ": dbsvr on 127.0.0.1:"
        + std::to_string(settings_.dbsvr_port) + ", kelsvr on 127.0.0.1:" + std::to_string(settings_.kelsvr_port));
    if (auto failure = start_servers())
        return fail(*failure);
    // Has to come before the login, the first request to the server, because the port is handed
    // over through the environment.
    set_client_environment();

    step(std::string("opening cabinet \"") + cabinet_name + "\"");
    if (auto failure = log_in_and_make_cabinet())
        return fail(*failure);

    std::error_code ignored;
    // Loads when the mark is absent or --reload was given. If the mark cannot be looked up,
    // exists() gives false and the report is loaded.
    loaded_ = !fs::exists(root_.folder("loaded"), ignored) || options_.reload;
    {
        const std::string report = file_text(sample_files() + "/report.txt");
        // One page more than there are form feeds: "A\fB\fC" counts 3, and an empty or unreadable
        // report counts 0.
        std::size_t sheets = report.empty() ? 0 : 1;
        for (char c : report)
            sheets += c == '\f' ? 1 : 0;
        step(loaded_ ? "loading sample report: " + std::to_string(sheets) + " pages"
                     : std::string("sample report loaded already (--reload loads it again)"));
    }
    if (loaded_)
        if (auto failure = load_report())
            return fail(*failure);

    step("printing the first document to PCL5 and Group 4 TIFF");
    if (auto failure = print_first_document())
        return fail(*failure);

    step("showing its first page in the display window");
    if (auto failure = show_first_page())
        return fail(*failure);

    step(loaded_ ? "scanning a page into a new document"
                 : std::string("scanned page filed already"));
    // Tied to the load, so repeated runs do not each add another scanned document.
    if (loaded_)
        if (auto failure = scan_page())
            return fail(*failure);
    if (auto failure = count_archive())
        return fail(*failure);
    // The answer is not looked at, because the work is done and the summary is due either way.
    api_send(KelGetServerKel(), SvrLogout, {});
    summary();
    return 0;
}

// Exit codes for scripts: 0 when both servers run, 3 when one or none does, 1 when the root has no
// readable settings.
int status(const Root& root)
{
    RootSettings settings;
    if (!sample::read_root_settings(root, settings)) {
        std::cout << "no sample data root at " << root.path << "\n";
        return 1;
    }
    int running = 0;
    const std::pair<const char*, std::uint16_t> servers[]
        = {{"dbsvr", settings.dbsvr_port}, {"kelsvr", settings.kelsvr_port}};
    for (const auto& [name, port] : servers) {
        const pid_t pid = sample::running_server(root, name);
        if (pid) {
            ++running;
            std::cout << name << ": running, pid " << pid << ", 127.0.0.1 port " << port << ", log "
                      << root.log(name) << "\n";
        } else
            std::cout << name << ": not running (127.0.0.1 port " << port << ")\n";
    }
    std::cout << "data root: " << root.path << "\n";
    return running == 2 ? 0 : 3;
}

// Stops the main server before the database server, the reverse of the starting order. Finding
// nothing to stop is still 0, so a repeated call does no harm.
int stop(const Root& root)
{
    int stopped = 0;
    for (const char* name : {"kelsvr", "dbsvr"})
        if (sample::stop_server(root, name)) {
            std::cout << "stopped " << name << "\n";
            ++stopped;
        }
    if (stopped == 0)
        std::cout << "no server of " << root.path << " was running\n";
    return 0;
}

// Exit code 2 marks a wrong call, apart from the 1 of a failed step.
int usage(const std::string& problem)
{
    std::cerr << "kelora_sample: " << problem << "\n"
              << "usage: kelora_sample run --root DIR [--reload] [--first-step N --steps M]\n"
              << "       kelora_sample status --root DIR\n"
              << "       kelora_sample stop --root DIR\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage("a command is needed");
    options.command = args.front();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--reload") {
            options.reload = true;
            continue;
        }
        // Every option but --reload takes the next word as its value. This is tested before the
        // name, so an unknown option at the very end is reported as lacking a value.
        if (i + 1 >= args.size())
            return usage(word + " needs a value");
        const std::string& value = args[++i];
        if (word == "--root")
            options.root = value;
        else if (word == "--first-step")
            options.first_step = std::max(1, std::atoi(value.c_str()));
        else if (word == "--steps")
            options.steps = std::atoi(value.c_str());
        else
            return usage("unknown option " + word);
    }
    if (options.root.empty())
        return usage("--root is needed");
    // Made absolute because the programs started later may run in another folder, as quire_print
    // does for the TIFF pages. "data/./x/" called from /home/me becomes "/home/me/data/x/", and
    // the loop then drops the last slash; a lone "/" is kept.
    Root root {fs::absolute(options.root).lexically_normal().string()};
    while (root.path.size() > 1 && root.path.back() == '/')
        root.path.pop_back();
    if (options.command == "run")
        return SampleRun(options, root).run();
    if (options.command == "status")
        return status(root);
    if (options.command == "stop")
        return stop(root);
    return usage("unknown command " + options.command);
}
