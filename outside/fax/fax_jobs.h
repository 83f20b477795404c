// The jobs of a fax folder as faxdispatch keeps them: a sheaf job file taken into the queue
// (its files copied into the job's folder, which then owns them), a job put back into the
// queue, and the changes a job record asks for (cancel, suspend, modify). Every rewrite of
// queue/queue.txt happens under "faxqueue", every move of a job folder under "faxoutbound".
#pragma once

#include "platform/fax/fax_folder.h"
#include "platform/fax/fax_settings.h"
#include "platform/fax/job_record.h"
#include "platform/fax/queue_file.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace faxdispatch {

// Exit codes of faxdispatch (multiples of 256, encoded by the shared rule).
inline constexpr int exit_usage = 256;
inline constexpr int exit_no_fax = 512;
inline constexpr int exit_refused = 768;
inline constexpr int exit_busy = 1024;
inline constexpr int exit_unwritten = 1280;

struct Intake {
    int code = 0; // 0 or one of the exit codes
    int id = 0; // the new job's id when code is 0
};

// Takes the sheaf at path into the queue as a new job: the sheaf must verify; every data,
// overlay, note and message file it names (a regular file, a relative name read beside the
// sheaf) is copied into queue/<id>/ and marked "O"; the copy is written as queue/<id>/SHEAF
// with a new verify line; the queue line is added. Only then are the 'T' originals that lie
// inside KELTMP deleted. Nothing a sheaf names is ever run.
Intake take_sheaf(const fax::FaxFolder& folder, const std::string& path, const fax::FaxSettings& settings);

// A new job from the SHEAF of job id: the outbound folder's, else the queue's.
Intake resend_job(const fax::FaxFolder& folder, int id, const fax::FaxSettings& settings);

// A suspended, failed or outbound job goes back to status Q (its attempts start again). 0, or
// exit_refused when there is no such job, exit_busy or exit_unwritten.
int resubmit_job(const fax::FaxFolder& folder, int id, const fax::FaxSettings& settings);

// The job's line, its queue folder and its outbound folder go. false when it has no line.
bool cancel_job(const fax::FaxFolder& folder, int id);
// A queued job becomes suspended. false when it is not queued.
bool suspend_job(const fax::FaxFolder& folder, int id);
// Changes only what the record carries: a non-empty phone or alternate phone, a priority
// other than -1, a retry count other than 0, a requested send time other than 1.
bool modify_job(const fax::FaxFolder& folder, const fax::FaxJobRecord& record);

// The queue's send time for a sheaf's or record's text: "ASAP", "Optimal" or "HHMM";
// anything else (or nothing) is "ASAP".
std::string queue_send_time(std::string_view text);

// When a queued job falls due: ASAP at once; "HHMM" the first time the clock shows it from
// the moment the job was queued; "Optimal" at the discount start, or at once when queued
// inside the period. The queue moment comes from fields 1 and 2.
std::time_t due_time(const fax::QueueLine& line, const fax::FaxSettings& settings);

// The moment a queue line's date and time name; now when they do not read.
std::time_t queued_at(const fax::QueueLine& line, std::time_t now);

} // namespace faxdispatch
