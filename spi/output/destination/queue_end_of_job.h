// The end of a queue job: the queue's logs (one per job, one per month, rotated by size),
// PostScript and PDF job files turned into the form-language page stream with Ghostscript
// and pdftotext, and the job handed to its queue program or moved into the identify queue.
// lp_close_printer runs it for every job.
//
//   Files of queue N below the queue root R:
//     R/N/<job file>                  the job's data, deleted once the program ran
//     R/logs/N<MM>.log                every job's log lines of the month
//     R/logs/N<MM>-<i>.log            older parts of the month's log, 1 the newest
//     R/logs/N<job file>.log          this job's lines until they join the monthly log
//     R/logs/kelora-queue-N.lock      taken while the logs are rotated or appended to
#pragma once

#include <string>

// 1 ok, 0 failed (logged). The job file and job log stay when the job could not be handed on.
int lp_end_job();

// Appends text to the log file, after "<MM/DD/YYYY> <HH:MM:SS> " when stamp is set. 0 when
// the file cannot be opened ("failed to open log file <path>" is logged), else 1.
int open_log_file(const std::string& path, const std::string& text, int stamp);

// The limit of one Ghostscript or pdftotext run, in seconds (LP_CONVERT_TIMEOUT; 900 when
// unset or not a positive number).
long lp_convert_timeout_seconds();
