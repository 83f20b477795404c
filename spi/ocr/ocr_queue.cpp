/*
 * Lists and cancels background OCR jobs. Without local OCR both requests go to the server; with
 * it, the job rows are read from the server but joined here with their job files. A listing shows
 * only the jobs of this computer and, when it finds some, makes sure that a worker has been
 * started. The computer's name comes from the local OCR set-up, so SpiInitLocalOCR must have run
 * or the local listing stays empty.
 */
#include "spi/ocr/ocr_queue.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/wire/list_objects.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/paths.h"
#include "client/lib/tasutil/login_state.h"
#include "outside/kellist/kellist.h"
#include "platform/sys/spawn.h"
#include "spi/ocr/job/ocr_job_store.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr const char* queue_source = "ocrqueue";
constexpr int queue_list_request = 61;
constexpr int cancel_job_request = 26;
// Adding and deleting rows use the first number, reading and walking them the second.
constexpr int queue_rows = 10000;
constexpr int queue_rows_by_name = 10001;
constexpr int not_an_ocr_list = 20;
constexpr int short_job_file = 82;

std::string product_root()
{
    return zun_getenv("OMRA").value_or("");
}

// Today as "MM/DD/YYYY".
std::string worker_start_date()
{
    const KelDate today = KelSysDate();
    char text[16];
    // The remainders bound the width of each number, so the text fits into the 16 characters.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", KelMonthOfYear(today) % 100, KelDayOfMonth(today) % 100,
        KelYear(today) % 10000);
    return text;
}

abva_t worker_row(const std::string& computer)
{
    abva_t row;
    row.abva_class = ocr_worker_row;
    row.abva_key = computer;
    return row;
}

// Starts "$OMRA/bin/ocrwk <computer>" with its standard error appended to the worker's log,
// unwaited; false (and a log line) when it cannot be started.
bool start_worker(const std::string& computer)
{
    const std::string root = product_root();
    // With an empty root the command would become "/bin/ocrwk", so it is not tried.
    if (root.empty()) {
        zun_logerr("kelocr: the OCR worker cannot be started: OMRA is not set");
        return false;
    }
    sys::SpawnPlan plan;
    plan.argv = {root + "/bin/ocrwk", computer};
    plan.input = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::append_to(join_path(ocr_worker_log_folder(), "ocrwk.log"));
    sys::SpawnResult started = sys::spawn(plan);
    if (started.error != 0) {
        zun_logerr("kelocr: the OCR worker %s cannot be started: %s", plan.argv[0].c_str(),
            std::strerror(started.error));
        return false;
    }
    started.process.detach();
    return true;
}

// After a listing that found jobs: the worker's marker row for this computer, and the worker
// when the row is new. A worker that does not start takes its row with it, so that the next
// listing tries again.
void start_worker_once(const std::string& computer)
{
    abva_t row = worker_row(computer);
    // A row that can be read stands for a worker already started; whether that worker still runs
    // is not tested here.
    if (api_send(kelocr_server(), SvrRecRead, {queue_rows_by_name, &row, WireSlot()}) == 0)
        return;
    // The row is built afresh because the read was handed its address and may have changed it.
    row = worker_row(computer);
    row.abva_value = worker_start_date();
    // Only a caller whose row was added goes on to start a worker.
    if (api_send(kelocr_server(), SvrRecAdd, {queue_rows, &row, WireSlot()}) != 0)
        return;
    if (!start_worker(computer)) {
        abva_t stored = worker_row(computer);
        api_send(kelocr_server(), SvrRecDelete, {queue_rows, &stored});
    }
}

IOcr job_element(const abva_t& row, const OcrJobOwner& owner, const OcrJobFile& job)
{
    IOcr element;
    // Base 10 is given because the key has leading zeros: "00042" must give 42, where base 0 would
    // read it as octal.
    element.long1 = static_cast<std::int32_t>(std::strtol(row.abva_key.str().c_str(), nullptr, 10));
    element.long2 = job.date;
    element.long3 = job.time;
    element.ch1 = ocr_job_state(row.abva_value2.view());
    element.text1 = owner.user;
    element.text2 = job.cabinet.cab_cabid.view();
    element.text3 = job.page.image_docid.view();
    element.short2 = job.page.image_docseq;
    element.short3 = job.page.image_page;
    return element;
}

} // namespace

std::string ocr_worker_log_folder()
{
    // LOGDIR comes first, then the folder of LOGFILE ("/var/log/kel.log" gives "/var/log"), then
    // rpt under the product root. A variable that is set but empty counts as unset.
    if (const auto folder = zun_getenv("LOGDIR"); folder && !folder->empty())
        return *folder;
    if (const auto file = zun_getenv("LOGFILE"); file && !file->empty())
        return zun_dirname(*file);
    return product_root() + "/rpt";
}

ErrorWord OcrQueueList(std::int16_t list)
{
    if (!SpiIsLocalOCR())
        return api_send(kelocr_server(), queue_list_request, {list});
    std::int32_t kind = -1;
    if (ErrorWord error = SpiListGetType(list, kind))
        return error;
    // The type is checked before the list is cleared, so a list of another kind keeps its content.
    if (kind != LIST_OCR)
        return KelErr(queue_source, __LINE__, {}, not_an_ocr_list);
    if (ErrorWord error = SpiListClearAll(list))
        return error;
    const std::string computer = local_ocr_setup().computer.str();
    const std::string folder = ocr_job_folder(product_root());
    int listed = 0;
    abva_t row;
    row.abva_class = ocr_job_row;
    // The same row object is passed from call to call, so the loop body only reads it. Any
    // non-zero answer ends the walk.
    for (ErrorWord walked = api_send(kelocr_server(), SvrRecFirst, {queue_rows_by_name, &row, ocr_job_name_length, WireSlot()});
         walked == 0;
         walked = api_send(kelocr_server(), SvrRecNext, {queue_rows_by_name, &row, ocr_job_name_length, WireSlot()})) {
        const OcrJobOwner owner = split_ocr_job_value(row.abva_value.view());
        // The test for an empty name matters: without it, an unknown computer would match rows
        // that name no computer.
        if (computer.empty() || owner.computer != computer)
            continue;
        const std::string name = ocr_job_file_name(row.abva_value2.view());
        // One row with an unusable name is logged and skipped, so it does not hide the remaining
        // jobs.
        if (!usable_ocr_job_name(name)) {
            zun_logerr("kelocr: OCR job %s names the job file \"%s\", which is no name in %s; passed over",
                row.abva_key.str().c_str(), name.c_str(), folder.c_str());
            continue;
        }
        OcrJobFile job;
        const JobFileRead read = read_ocr_job_file_in(folder, name, job);
        // A short file, unlike a missing or refused one, ends the listing with an error. Elements
        // added before it stay in the list, and no worker is started.
        if (read == JobFileRead::short_file)
            return KelErr(queue_source, __LINE__, name, short_job_file);
        if (read == JobFileRead::refused)
            zun_logerr("kelocr: the job file %s of OCR job %s cannot be read; passed over", name.c_str(),
                row.abva_key.str().c_str());
        // A missing file is passed over without a log line; a refused one was logged just above.
        if (read != JobFileRead::read)
            continue;
        const IOcr element = job_element(row, owner, job);
        if (ErrorWord error = SpiListAdd(list, std::as_bytes(std::span(&element, 1))))
            return error;
        ++listed;
    }
    // Only jobs added to the list count, whatever their state, so rows of other computers do not
    // start a worker here.
    if (listed > 0)
        start_worker_once(computer);
    return 0;
}

ErrorWord OcrQueueCancelJob(long job)
{
    // The local path checks in turn that the row exists, that the user may cancel it and that it
    // is not being processed; nothing is deleted until all three hold.
    if (!SpiIsLocalOCR())
        return api_send(kelocr_server(), cancel_job_request, {static_cast<std::int32_t>(job)});
    abva_t row;
    row.abva_class = ocr_job_row;
    row.abva_key = ocr_job_key(job);
    if (ErrorWord error = api_send(kelocr_server(), SvrRecRead, {queue_rows_by_name, &row, WireSlot()}))
        return KelErrSet(queue_source, __LINE__, {}, error);
    const std::string& login = IloginGetUser();
    const OcrJobOwner owner = split_ocr_job_value(row.abva_value.view());
    // An empty login is refused outright, since it would equal the empty user of a row without a
    // '!'. The login "root" may cancel the jobs of others.
    if (login.empty() || (owner.user != login && login != "root"))
        return KelErr(queue_source, __LINE__, row.abva_key.view(), ocr_job_not_owned);
    if (ocr_job_state(row.abva_value2.view()) == ocr_job_processing)
        return KelErr(queue_source, __LINE__, row.abva_key.view(), ocr_job_in_processing);
    // The delete request gets a copy, so the file name can still be taken from the untouched row
    // below.
    abva_t key = row;
    api_send(kelocr_server(), SvrRecDelete, {queue_rows, &key});
    // The file goes after its row. Between the two steps there is at worst a file without a row,
    // which a listing never meets because it starts from the rows.
    delete_ocr_job_file_in(ocr_job_folder(product_root()), ocr_job_file_name(row.abva_value2.view()));
    return 0;
}

ErrorWord OcrBackgroundStart(const OcrJobFile&)
{
    return 0;
}
