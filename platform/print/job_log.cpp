/*
 * Keeps a folder's job log and derives job numbers from it. append_job_log writes the line of a
 * job, and next_job_number finds the number again by the text " job ", so both must agree on that
 * part of the line. spooler_code turns an errno into the code a print call returns.
 */
#include "platform/print/job_log.h"

#include "platform/win/gdi/gdi_types.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace print {

namespace {

// Names in brackets stay on one line and keep the line readable.
std::string bracketed(std::string_view text)
{
    std::string out = "[";
    for (char c : text)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    return out + "]";
}

} // namespace

std::string job_log_path(std::string_view folder)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "jobs.log";
}

int next_job_number(std::string_view folder)
{
    std::ifstream log(job_log_path(folder));
    int jobs = 0;
    std::string line;
    while (std::getline(log, line)) {
        // The first match is the one after the time stamp, ahead of the bracketed names, so a
        // document called "my job 9" does not count.
        const auto at = line.find(" job ");
        if (at == std::string::npos)
            continue;
        // The text " job " is five characters long; atoi then stops at the space after the number,
        // and gives 0 if there is none.
        const int number = std::atoi(line.c_str() + at + 5);
        // The highest number counts, not the last, because jobs are logged as they end and 8 may
        // come before 7. A missing or empty log gives 1.
        jobs = std::max(jobs, number);
    }
    return jobs + 1;
}

int append_job_log(std::string_view folder, const JobLogLine& line)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string text = std::string(stamp) + " job " + std::to_string(line.job) + " printer "
        + bracketed(line.printer) + " document " + bracketed(line.document) + " type "
        + bracketed(line.datatype) + " " + line.amount + " " + line.outcome + "\n";
    const int fd = ::open(job_log_path(folder).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as a full disk.
    const int error = written == static_cast<ssize_t>(text.size()) ? 0 : (written < 0 ? errno : ENOSPC);
    if (::close(fd) != 0 && error == 0)
        return errno;
    return error;
}

int spooler_code(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return win::SP_OUTOFDISK;
    case ENOMEM:
        return win::SP_OUTOFMEMORY;
    default:
        return win::SP_ERROR;
    }
}

} // namespace print
