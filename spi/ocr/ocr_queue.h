// The background OCR queue of this computer: listing its jobs into an OCR list (and starting
// the OCR worker for the computer when jobs wait and none was started), and cancelling one
// job. Not local, each is one server request. The library's own OCR runs in the foreground:
// OcrBackgroundStart does nothing.
//
//   if (OcrQueueList(list) == 0) ... the list holds this computer's jobs
//   ErrorWord error = OcrQueueCancelJob(42);   // 46 processing, 47 not the user's job
#pragma once

#include "api/core/services/errors.h"
#include "spi/ocr/job/ocr_job_file.h"

#include <string>

inline constexpr int ocr_job_in_processing = 46;
inline constexpr int ocr_job_not_owned = 47;

// Fills the list (kind 12, emptied first) with the jobs of this computer whose job files
// are there. Errors: 20 not an OCR list, 82 a job file shorter than a job, and those of the
// list. A worker that cannot be started is logged; the result stays 0.
ErrorWord OcrQueueList(std::int16_t list);

// Deletes a waiting or failed job of the logged-in user (any job for "root") and its file.
// Errors: those of reading the job's row, 47 not the user's job (or no user), 46 a job in
// processing.
ErrorWord OcrQueueCancelJob(long job);

// Returns 0.
ErrorWord OcrBackgroundStart(const OcrJobFile& job);

// The folder of the worker's log: LOGDIR, else the folder of LOGFILE, else rpt under the
// product root.
std::string ocr_worker_log_folder();
