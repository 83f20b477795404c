/*
 * Prints a job as numbered PNG files in a folder. start_document checks the folder and takes a job
 * number from the job log, end_page writes one sheet, and end_document or abort_document adds the
 * job's line to the log. job_ is above 0 while a job is open, and sheets_ lists its finished files
 * so that a failure or an abort can delete them. A failed sheet closes the job, after which
 * end_page and end_document return SP_ERROR until the next start_document.
 */
#include "platform/print/file_printer.h"

#include "base/log.h"
#include "platform/print/job_log.h"
#include "platform/print/sheet_png.h"

#include <QImage>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace print {

namespace {

// Writes all of bytes to a new file; 0 or the errno of the failure (the file is then gone).
int write_new_file(const std::string& path, const std::string& bytes)
{
    // With O_EXCL a file already at this path is an error (EEXIST) and is left untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    int error = 0;
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from done until everything is
    // out; an interrupted call is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that came late. An earlier error is kept, since it is the
    // cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

class FileSink : public win::PrintSink {
public:
    explicit FileSink(PrinterEntry printer)
        : printer_(std::move(printer))
        , folder_(printer_.folder)
    {
        if (!folder_.empty() && folder_.back() != '/')
            folder_ += '/';
    }
    ~FileSink() override
    {
        // A sink destroyed with its job still open leaves no sheets behind.
        if (job_ > 0)
            abort_document();
    }

    int start_document(const win::DOCINFO& document) override
    {
        struct stat info {};
        if (::stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(folder_.c_str(), W_OK) != 0) {
            const int error = errno != 0 ? errno : ENOTDIR;
            zun_logerr("File printer [%s]: cannot write into folder [%s]", printer_.name.c_str(), folder_.c_str());
            return spooler_code(error == ENOSPC ? ENOSPC : EACCES);
        }
        document_ = document;
        // The number is read here but not reserved, as the log gets its line when a job ends. If
        // another job uses the same number, creating or linking the sheet fails in end_page.
        job_ = next_job_number(folder_);
        sheets_.clear();
        return job_;
    }

    int end_page(const QImage& sheet, const win::PrintSheet&) override
    {
        if (job_ <= 0)
            return win::SP_ERROR;
        auto png = sheet_png(sheet);
        if (!png)
            return fail(ENOMEM);
        const std::string name = folder_ + sheet_file_name(job_, static_cast<int>(sheets_.size()) + 1);
        // For the second sheet of job 7, sheets_ holds one name, so the data goes to
        // ".job00007-002.png.part" first and a reader of the folder never finds a half-written
        // "job00007-002.png".
        const std::string partial = folder_ + "." + sheet_file_name(job_, static_cast<int>(sheets_.size()) + 1) + ".part";
        if (const int error = write_new_file(partial, *png); error != 0)
            return fail(error);
        // link() never replaces a sheet of another job of the same number.
        if (::link(partial.c_str(), name.c_str()) != 0) {
            const int error = errno;
            ::unlink(partial.c_str());
            return fail(error);
        }
        ::unlink(partial.c_str());
        // Recorded once the link exists, so remove_sheets deletes just the files this job made.
        sheets_.push_back(name);
        return 1;
    }

    int end_document() override
    {
        if (job_ <= 0)
            return win::SP_ERROR;
        // The line must be written before job_ is cleared, because log() takes the number from it.
        const int error = log("done");
        job_ = 0;
        if (error != 0)
            return spooler_code(error);
        return 1;
    }

    void abort_document() override
    {
        if (job_ <= 0)
            return;
        // Removing the sheets also empties the list, so the line of an aborted job reads "sheets
        // 0".
        remove_sheets();
        log("aborted");
        job_ = 0;
    }

private:
    int fail(int error)
    {
        // The message comes first, while sheets_ and job_ still tell which sheet failed.
        zun_logerr("File printer [%s]: cannot write sheet %zu of job %d: %s", printer_.name.c_str(),
            sheets_.size() + 1, job_, std::strerror(error));
        remove_sheets();
        log("failed");
        job_ = 0;
        return spooler_code(error);
    }

    void remove_sheets()
    {
        for (const std::string& sheet : sheets_)
            ::unlink(sheet.c_str());
        sheets_.clear();
    }

    int log(const char* outcome)
    {
        JobLogLine line;
        line.job = job_;
        line.printer = printer_.name;
        line.document = document_.lpszDocName;
        line.datatype = document_.lpszDatatype;
        line.amount = "sheets " + std::to_string(sheets_.size());
        line.outcome = outcome;
        const int error = append_job_log(folder_, line);
        if (error != 0)
            zun_logerr("File printer [%s]: cannot write the job log: %s", printer_.name.c_str(), std::strerror(error));
        return error;
    }

    PrinterEntry printer_;
    std::string folder_;
    win::DOCINFO document_;
    int job_ = 0;
    std::vector<std::string> sheets_;
};

} // namespace

std::string sheet_file_name(int job, int sheet)
{
    char name[64];
    // The widths are minimums: job 123456 gives "job123456-001.png", not a cut number.
    std::snprintf(name, sizeof name, "job%05d-%03d.png", job, sheet);
    return name;
}

std::unique_ptr<win::PrintSink> make_file_sink(const PrinterEntry& printer)
{
    return std::make_unique<FileSink>(printer);
}

} // namespace print
