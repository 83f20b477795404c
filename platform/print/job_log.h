// A printer folder's job log, "jobs.log": one line per job, appended when the job ends:
//
//   2024-03-05 14:02:11 job 7 printer [Laser] document [Document Display] type EMF sheets 2 done
//
// The amount is "sheets <n>" for a job of printed sheets and "bytes <n>" for raw data; the
// outcome is done, aborted or failed. Lines are appended whole with one write, so several
// processes may log into one folder.
#pragma once

#include <string>
#include <string_view>

namespace print {

struct JobLogLine {
    int job = 0;
    std::string printer;
    std::string document;
    std::string datatype;
    std::string amount; // "sheets 2", "bytes 512"
    std::string outcome; // "done", "aborted", "failed"
};

std::string job_log_path(std::string_view folder);

// The number of the next job in the folder: one past the jobs its log holds.
int next_job_number(std::string_view folder);

// 0, or the errno of the failure.
int append_job_log(std::string_view folder, const JobLogLine& line);

// The spooler's code for a failure: no space -4, no memory -5, anything else -1.
int spooler_code(int error);

} // namespace print
