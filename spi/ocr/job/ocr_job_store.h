// The background OCR queue as the queue listing, the OCR worker and the server share it: the
// job rows ("OCRWK_JOB" setup rows keyed by the job number as "%05ld", their value
// "<computer>!<user>", their second value the state letter, one unused character and the job
// file's name), the worker's marker row ("OCRWK", keyed by the computer) and the job files in
// the ocr folder of the product root. A job file is named by a server row, so only a bare
// name is taken, inside the ocr folder, and no link is followed.
//
//   const std::string folder = ocr_job_folder(omra);
//   OcrJobFile job;
//   if (read_ocr_job_file_in(folder, ocr_job_file_name(row.abva_value2.view()), job) == JobFileRead::read) ...
#pragma once

#include "spi/ocr/job/ocr_job_file.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* ocr_job_row = "OCRWK_JOB";
inline constexpr const char* ocr_worker_row = "OCRWK";
inline constexpr int ocr_job_name_length = 11; // the name field, the prefix of every walk of the rows

// Job states of the second value's first character.
inline constexpr char ocr_job_processing = 'P';
inline constexpr char ocr_job_waiting = 'W';
inline constexpr char ocr_job_failed = 'F';

// The key of a job's row.
std::string ocr_job_key(long number);

// A job row's value read as "%[^!]!%[^!]": the computer before the first '!', the user up to
// the next one (either empty when missing).
struct OcrJobOwner {
    std::string computer;
    std::string user;
};
OcrJobOwner split_ocr_job_value(std::string_view value);

// The state letter and the job file's name of a row's second value.
char ocr_job_state(std::string_view value2);
std::string ocr_job_file_name(std::string_view value2);
// Not empty, not "." or "..", no separator: a name that stays in the ocr folder.
bool usable_ocr_job_name(std::string_view name);

// "<omra>/ocr".
std::string ocr_job_folder(std::string_view omra);

enum class JobFileRead {
    read,
    missing, // no such file
    short_file, // fewer than 1288 bytes
    refused, // not a usable name, a link, not a regular file, or unreadable
};
JobFileRead read_ocr_job_file_in(const std::string& folder, const std::string& name, OcrJobFile& job);
// Writes the job file (owner-only) under the name, replacing one of that name; false when
// the name is not usable or the file cannot be written.
bool write_ocr_job_file_in(const std::string& folder, const std::string& name, const OcrJobFile& job);
// Deletes the file of the name in the folder (a link itself, never what it leads to); false
// when the name is not usable or nothing was deleted.
bool delete_ocr_job_file_in(const std::string& folder, const std::string& name);

// A regular file of the folder named by a bare name (or by a path whose folder is the
// folder), read whole up to limit bytes without following a link; nullopt otherwise.
std::optional<std::string> read_ocr_folder_file(const std::string& folder, std::string_view path,
    std::size_t limit);
