/*
 * Sends raw bytes to a printer through Win32-style calls. StartDocPrinterA starts a CUPS job or a
 * job file in a folder and keeps it under the printer's handle; the page and write calls find it
 * there, and EndDocPrinter takes it out and ends it. The table of open documents and the errors
 * set for tests share one mutex, which is held during the job's own writing as well. FileRawJob is
 * the folder kind: its file stays if the job ends well and is deleted on abort.
 */
#include "platform/print/raw_printing.h"

#include "base/log.h"
#include "platform/print/catalogue.h"
#include "platform/print/job_log.h"
#include "platform/print/raw_job.h"
#include "platform/print/text.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace print {

namespace {

unsigned win32_error_of(int error)
{
    switch (error) {
    case ENOSPC:
        return win::ERROR_HANDLE_DISK_FULL;
    case ENOMEM:
        return win::ERROR_NOT_ENOUGH_MEMORY;
    default:
        return win::ERROR_WRITE_FAULT;
    }
}

// One job file per document, created exclusively, never through a link, readable only by
// its owner (the data of a print job is the user's, as in a print queue).
class FileRawJob : public RawJob {
public:
    explicit FileRawJob(PrinterEntry printer)
        : printer_(std::move(printer))
        , folder_(printer_.folder)
    {
        if (!folder_.empty() && folder_.back() != '/')
            folder_ += '/';
    }
    ~FileRawJob() override
    {
        // An open descriptor means that neither end() nor abort() has run, so the unfinished file
        // is dropped.
        if (fd_ >= 0)
            abort();
    }

    int start(const std::string& document, unsigned& error) override
    {
        document_ = document;
        bytes_ = 0;
        // Another process may take the same number between the log's reading and the
        // creation: the next free number is then used.
        int job = next_job_number(folder_);
        // If the log's highest number is 7, the first try is job00008.raw; if that exists, job 9
        // is tried, and so on for at most 100 names.
        for (int tries = 0; tries < 100; ++tries, ++job) {
            path_ = folder_ + raw_job_file_name(job);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd_ >= 0) {
                job_ = job;
                return job;
            }
            // Another number helps only when the name is taken; a missing folder or a full disk
            // would fail again.
            if (errno != EEXIST)
                break;
        }
        zun_logerr("File printer [%s]: cannot create a job file in [%s]: %s", printer_.name.c_str(),
            folder_.c_str(), std::strerror(errno));
        error = win32_error_of(errno);
        return 0;
    }

    unsigned write(const char* bytes, std::size_t count) override
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, bytes + done, count - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The part written before the failure still counts for the log. The job stays
                // open, so the caller can end or abort it.
                bytes_ += done;
                return win32_error_of(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        bytes_ += count;
        return 0;
    }

    unsigned end() override
    {
        const int closed = ::close(fd_);
        // Cleared even when closing failed, so that the destructor does not close the descriptor
        // again or abort an ended job.
        fd_ = -1;
        // A failed close may mean lost data, so the file is removed rather than left looking
        // complete.
        if (closed != 0) {
            const int error = errno;
            ::unlink(path_.c_str());
            log("failed");
            return win32_error_of(error);
        }
        if (const int error = log("done"); error != 0)
            return win32_error_of(error);
        return 0;
    }

    void abort() override
    {
        // Does nothing before a successful start or after end(), so a finished file is never
        // deleted here.
        if (fd_ < 0)
            return;
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
        // The line still gives the bytes written so far, although the file is gone.
        log("aborted");
    }

private:
    int log(const char* outcome)
    {
        JobLogLine line;
        line.job = job_;
        line.printer = printer_.name;
        line.document = document_;
        line.datatype = "RAW";
        line.amount = "bytes " + std::to_string(bytes_);
        line.outcome = outcome;
        const int error = append_job_log(folder_, line);
        if (error != 0)
            zun_logerr("File printer [%s]: cannot write the job log: %s", printer_.name.c_str(), std::strerror(error));
        return error;
    }

    PrinterEntry printer_;
    std::string folder_;
    std::string document_;
    std::string path_;
    int fd_ = -1;
    int job_ = 0;
    std::uint64_t bytes_ = 0;
};

} // namespace

std::string raw_job_file_name(int job)
{
    char name[32];
    std::snprintf(name, sizeof name, "job%05d.raw", job);
    return name;
}

std::unique_ptr<RawJob> make_file_raw_job(const PrinterEntry& printer)
{
    return std::make_unique<FileRawJob>(printer);
}

} // namespace print

namespace win {

namespace {

struct RawDocument {
    std::unique_ptr<print::RawJob> job;
    bool in_page = false;
};

// State shared by the calls for all handles: at most one open document per handle, and one pending
// test error per RawPrintCall, where 0 means none. The lock guards both.
struct RawState {
    std::mutex lock;
    std::map<HANDLE, RawDocument> documents;
    std::array<DWORD, 5> fail_next {};
};

RawState& raw_state()
{
    // Built on first use, which C++ makes safe between threads.
    static RawState state;
    return state;
}

// The error the test hook set for this call, once.
DWORD injected(RawPrintCall call)
{
    // The caller must already hold the lock; taking it here again would deadlock, as std::mutex is
    // not recursive.
    auto& slot = raw_state().fail_next[static_cast<std::size_t>(call)];
    const DWORD error = slot;
    slot = 0;
    return error;
}

BOOL fail(DWORD error)
{
    // The FALSE that follows also serves StartDocPrinterA, whose job number 0 means failure.
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL OpenPrinterA(std::string_view name, HANDLE* printer, const void* defaults)
{
    return OpenPrinter(name, printer, defaults);
}

DWORD StartDocPrinterA(HANDLE printer, DWORD level, const DOC_INFO_1* document)
{
    const auto name = PrinterNameOf(printer);
    if (!name)
        return fail(ERROR_INVALID_HANDLE);
    if (level != 1 || !document || !document->pOutputFile.empty())
        return fail(ERROR_INVALID_PARAMETER);
    if (!print::same_name(document->pDatatype, "RAW"))
        return fail(ERROR_INVALID_DATATYPE);
    std::lock_guard guard(raw_state().lock);
    // Comes after the argument checks, so a call refused by them does not use up the test error.
    if (const DWORD error = injected(RawPrintCall::start_doc))
        return fail(error);
    // A second document on the same handle is refused until EndDocPrinter removes the first.
    if (raw_state().documents.contains(printer))
        return fail(ERROR_INVALID_PARAMETER);
    const auto entry = print::find_printer(*name);
    if (!entry)
        return fail(ERROR_INVALID_PRINTER_NAME);
    RawDocument raw;
    raw.job = entry->kind == print::PrinterKind::cups ? print::make_cups_raw_job(*entry)
                                                       : print::make_file_raw_job(*entry);
    unsigned error = 0;
    const int job = raw.job->start(document->pDocName, error);
    // A job that fails without naming an error is given one, so the caller does not see a failure
    // with error 0.
    if (job <= 0)
        return fail(error != 0 ? error : ERROR_WRITE_FAULT);
    // Stored only after the start succeeded, so the other calls find started jobs only; on the
    // failures above, raw is simply destroyed.
    raw_state().documents.emplace(printer, std::move(raw));
    return static_cast<DWORD>(job);
}

BOOL StartPagePrinter(HANDLE printer)
{
    std::lock_guard guard(raw_state().lock);
    const auto found = raw_state().documents.find(printer);
    if (found == raw_state().documents.end())
        return fail(ERROR_SPL_NO_STARTDOC);
    // Looked at after the search, so a call without a document leaves the test error pending.
    if (const DWORD error = injected(RawPrintCall::start_page))
        return fail(error);
    found->second.in_page = true;
    return TRUE;
}

BOOL WritePrinter(HANDLE printer, const void* bytes, DWORD count, DWORD* written)
{
    // Set before any check, so a failed call reports 0, even if the job took part of the bytes.
    if (written)
        *written = 0;
    std::lock_guard guard(raw_state().lock);
    const auto found = raw_state().documents.find(printer);
    if (found == raw_state().documents.end())
        return fail(ERROR_SPL_NO_STARTDOC);
    if (count > 0 && !bytes)
        return fail(ERROR_INVALID_PARAMETER);
    if (const DWORD error = injected(RawPrintCall::write))
        return fail(error);
    // An empty write succeeds without reaching the job, and its pointer may be null, but it still
    // needs an open document and can still receive a test error.
    if (count == 0)
        return TRUE;
    if (const unsigned error = found->second.job->write(static_cast<const char*>(bytes), count))
        return fail(error);
    if (written)
        *written = count;
    return TRUE;
}

BOOL EndPagePrinter(HANDLE printer)
{
    std::lock_guard guard(raw_state().lock);
    const auto found = raw_state().documents.find(printer);
    if (found == raw_state().documents.end())
        return fail(ERROR_SPL_NO_STARTDOC);
    if (const DWORD error = injected(RawPrintCall::end_page))
        return fail(error);
    found->second.in_page = false;
    return TRUE;
}

BOOL EndDocPrinter(HANDLE printer)
{
    std::lock_guard guard(raw_state().lock);
    const auto found = raw_state().documents.find(printer);
    if (found == raw_state().documents.end())
        return fail(ERROR_SPL_NO_STARTDOC);
    // A test error returns before the document is taken out, so it stays open and EndDocPrinter
    // can be called again.
    if (const DWORD error = injected(RawPrintCall::end_doc))
        return fail(error);
    // Taken out of the table before end() runs, so the handle is free for a new document even if
    // ending fails.
    RawDocument document = std::move(found->second);
    raw_state().documents.erase(found);
    if (const unsigned error = document.job->end())
        return fail(error);
    return TRUE;
}

void raw_printing_fail_next(RawPrintCall call, DWORD error)
{
    std::lock_guard guard(raw_state().lock);
    // Replaces an error still pending for this call; 0 withdraws it.
    raw_state().fail_next[static_cast<std::size_t>(call)] = error;
}

void raw_printing_reset()
{
    std::lock_guard guard(raw_state().lock);
    // Each job is aborted explicitly, since the RawJob interface does not promise that destroying
    // a job drops its data.
    for (auto& [handle, document] : raw_state().documents)
        document.job->abort();
    raw_state().documents.clear();
    raw_state().fail_next = {};
}

} // namespace win
