// The OCR worker: works off the background OCR queue of one computer, one worker per
// computer at a time (a second start ends at once). It takes the server program's settings
// (OMRA, KELBASE_HOST and the rest of kelsvr's [Environment]), logs in as OCRWK_USER and
// recognises each waiting job of its computer, oldest first, with the real engine: the job's
// row goes to processing, the page is fetched from the job's cabinet and recognised with the
// job's template (or as a whole page), the zone texts go into the descriptions and text file
// (and the scan area into the image, when the job asks for it), and then the job file and row
// go. A job that fails is marked failed and keeps its file. With no waiting job left the
// worker removes its computer's marker row and ends.
//
//   ocrwk <computer name>
//
// The password (or the one-time ticket the server hands its worker) is read as one line from
// standard input when one is given there, else from the file OCRWK_PASSWORD_FILE, which only
// its owner may read. It is never taken from the command line and never logged. Every log
// line goes to standard error, which the starter appends to the worker's log. Exit codes: 0
// done, 1 the worker cannot work (settings, password, login, engine), 2 usage.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/services/setup_env.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/temporary_copy.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/private_file.h"
#include "spi/ocr/job/ocr_job_store.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/page_list_ocr.h"
#include "spi/ocr/page_recognition.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace {

constexpr int setup_rows = 10000;
constexpr int setup_rows_by_name = 10001;
constexpr int login_granted = 21;
constexpr std::size_t rules_file_limit = 1u << 20;

struct Worker {
    std::string computer;
    std::string host;
    std::string folder; // the ocr folder
    std::set<std::string> tried; // job keys taken in this run
};

// The computer name as a lock name: letters, digits, '-' and '_' kept, others '_'.
std::string lock_name(const std::string& computer)
{
    std::string name = "ocrwk-";
    for (const char c : computer)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return name;
}

void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// One line from standard input when it is not a terminal and gives one, else the first line
// of the password file; nullopt (after a log line) when neither gives a password.
std::optional<std::string> worker_password()
{
    std::string line;
    if (!::isatty(STDIN_FILENO) && std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            return line;
    }
    const std::string file = zun_getenv("OCRWK_PASSWORD_FILE").value_or("");
    if (file.empty()) {
        zun_logerr("ocrwk: no password: none on standard input and OCRWK_PASSWORD_FILE is not set");
        return std::nullopt;
    }
    sys::PrivateFileText read = sys::read_private_file(file);
    if (!read.refusal.empty()) {
        zun_logerr("ocrwk: the password file %s is refused: %s", file.c_str(), read.refusal.c_str());
        return std::nullopt;
    }
    std::string password = read.text.substr(0, read.text.find_first_of("\r\n"));
    wipe(read.text);
    if (password.empty()) {
        zun_logerr("ocrwk: the password file %s holds no password", file.c_str());
        return std::nullopt;
    }
    return password;
}

bool log_in(const Worker& worker, std::string& password)
{
    std::string host = worker.host, product = "ocrwk", user = zun_getenv("OCRWK_USER").value_or("");
    if (user.empty()) {
        zun_logerr("ocrwk: OCRWK_USER is not set");
        return false;
    }
    const ErrorWord answer = api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0});
    wipe(password);
    if (answer != 0 && KelErrNo(answer) != login_granted) {
        zun_logerr("ocrwk: %s cannot log in at %s: %s", user.c_str(), host.c_str(), KelErrStr(answer).c_str());
        return false;
    }
    return true;
}

// The oldest waiting job of the computer not taken yet in this run.
std::optional<abva_t> next_waiting_job(const Worker& worker)
{
    abva_t row;
    row.abva_class = ocr_job_row;
    for (ErrorWord walked
         = api_send(KelGetServerKel(), SvrRecFirst, {setup_rows_by_name, &row, ocr_job_name_length, WireSlot()});
         walked == 0;
         walked = api_send(KelGetServerKel(), SvrRecNext, {setup_rows_by_name, &row, ocr_job_name_length, WireSlot()}))
        if (split_ocr_job_value(row.abva_value.view()).computer == worker.computer
            && ocr_job_state(row.abva_value2.view()) == ocr_job_waiting && !worker.tried.contains(row.abva_key.str()))
            return row;
    return std::nullopt;
}

// The row with another state letter, written over the row as it was read; the row as stored.
std::optional<abva_t> set_state(const abva_t& row, char state)
{
    abva_t changed = row;
    std::string value2 = row.abva_value2.str();
    if (value2.empty())
        value2 = " ";
    value2[0] = state;
    changed.abva_value2 = value2;
    abva_t before = row;
    if (api_send(KelGetServerKel(), SvrRecUpdate, {setup_rows, &changed, &before, WireSlot()}) != 0)
        return std::nullopt;
    return changed;
}

// A temporary file of one job, deleted with it.
struct JobTemp {
    std::string path;
    JobTemp() = default;
    JobTemp(const JobTemp&) = delete;
    JobTemp& operator=(const JobTemp&) = delete;
    ~JobTemp()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove(path, ignored);
    }
};

// A template or training session file of the ocr folder, copied for the recognition.
ErrorWord copy_from_ocr_folder(const Worker& worker, const std::string& named, JobTemp& copy, const char* what)
{
    if (named.empty())
        return 0;
    const std::optional<std::string> text = read_ocr_folder_file(worker.folder, named, rules_file_limit);
    if (!text)
        return KelErr("ocrwk", __LINE__, std::string(what) + " " + named + " is no file of the ocr folder",
            ERR_FILE_OPEN);
    if (ErrorWord error = KelTemp(copy.path, "ocw"))
        return error;
    std::ofstream out(copy.path, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    return out ? 0 : KelErr("ocrwk", __LINE__, copy.path, ERR_FILE_OPEN);
}

// The local copy of the job's page, deleted when the server marked it a temporary copy.
struct JobImage {
    std::string path;
    char temporary = 0;
    JobImage() = default;
    JobImage(const JobImage&) = delete;
    JobImage& operator=(const JobImage&) = delete;
    ~JobImage()
    {
        if (temporary && !path.empty())
            delete_temporary_copy(path);
    }
};

ErrorWord recognise(const Worker& worker, const OcrJobFile& job)
{
    JobTemp rules, session, result;
    if (ErrorWord error = copy_from_ocr_folder(worker, job.template_path, rules, "the template"))
        return error;
    if (ErrorWord error = copy_from_ocr_folder(worker, job.training_path, session, "the training session"))
        return error;
    cab_t cabinet = job.cabinet;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}))
        return error;
    JobImage image;
    image_t page = job.page;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrGetPageFile, {&page, &image.path, &image.temporary}))
        return error;
    if (ErrorWord error = KelTemp(result.path, "op"))
        return error;
    if (ErrorWord error
        = OCR_page(image.path, rules.path, session.path, job.template_page, 1, result.path, 0, 1, 0))
        return error;
    if (!rules.path.empty()) {
        if (ErrorWord error = OcrUpdateDesc(job.page, result.path))
            return error;
    } else {
        image_t record = job.page;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrPutPageText, {&record, &result.path}))
            return error;
    }
    if (!rules.path.empty() && (job.mode & ocr_cut_scan_area) != 0)
        return OcrClipScanArea(rules.path, job.page, image.path, job.template_page);
    return 0;
}

void work_off(const Worker& worker, const abva_t& waiting)
{
    const std::string key = waiting.abva_key.str();
    const std::optional<abva_t> taken = set_state(waiting, ocr_job_processing);
    if (!taken) {
        zun_logerr("ocrwk: OCR job %s cannot be taken; passed over", key.c_str());
        return;
    }
    const std::string name = ocr_job_file_name(taken->abva_value2.view());
    OcrJobFile job;
    ErrorWord error = 0;
    switch (read_ocr_job_file_in(worker.folder, name, job)) {
    case JobFileRead::read:
        error = recognise(worker, job);
        break;
    case JobFileRead::short_file:
        error = KelErr("ocrwk", __LINE__, name, 82);
        break;
    default:
        error = KelErr("ocrwk", __LINE__, name, ERR_FILE_OPEN);
        break;
    }
    if (error) {
        zun_logerr("ocrwk: OCR job %s failed: %s (%s)", key.c_str(), KelErrStr(error).c_str(), KelErrLoc().text.c_str());
        if (!set_state(*taken, ocr_job_failed))
            zun_logerr("ocrwk: OCR job %s cannot be marked failed", key.c_str());
        return;
    }
    delete_ocr_job_file_in(worker.folder, name);
    abva_t done = *taken;
    if (api_send(KelGetServerKel(), SvrRecDelete, {setup_rows, &done}) != 0)
        zun_logerr("ocrwk: the row of OCR job %s cannot be deleted", key.c_str());
}

// The jobs of the computer, the engine started at the first; 1 when it cannot start.
int run(Worker& worker)
{
    zun_putenv("ZUNOCR_ENGINE=tesseract");
    if (register_kit_tiff_operations() != 1) {
        zun_logerr("ocrwk: the imaging kit does not start");
        return 1;
    }
    const OcrEngine& engine = ocr_engine();
    bool started = false;
    int result = 0;
    while (const std::optional<abva_t> job = next_waiting_job(worker)) {
        if (!started && (engine.GetVersion() == 0 || engine.Initialize() != 0)) {
            zun_logerr("ocrwk: the recognition engine does not start");
            result = 1;
            break;
        }
        started = true;
        worker.tried.insert(job->abva_key.str());
        work_off(worker, *job);
    }
    if (started)
        engine.Terminate();
    release_kit_tiff_operations();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    zun_logerr_redirect(stderr);
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: ocrwk <computer name>\n");
        return 2;
    }
    Worker worker;
    worker.computer = argv[1];
    sys::NamedMutex one(lock_name(worker.computer));
    if (one.lock_for(std::chrono::milliseconds(0)) != sys::MutexWait::acquired)
        return 0;
    KelSetupWinEnv("kelsvr");
    const std::string omra = zun_getenv("OMRA").value_or("");
    worker.host = zun_getenv("KELBASE_HOST").value_or("");
    if (omra.empty() || worker.host.empty()) {
        zun_logerr("ocrwk: OMRA and KELBASE_HOST must be set in the server's settings");
        return 1;
    }
    worker.folder = ocr_job_folder(omra);
    std::optional<std::string> password = worker_password();
    if (!password || !log_in(worker, *password))
        return 1;
    const int result = run(worker);
    abva_t marker;
    marker.abva_class = ocr_worker_row;
    marker.abva_key = worker.computer;
    api_send(KelGetServerKel(), SvrRecDelete, {setup_rows, &marker});
    std::string host = worker.host;
    api_send(KelGetServerKel(), SvrLogout, {&host});
    return result;
}
