// The fax dispatcher: one per fax folder (the holder of its "faxdispatch" mutex), a
// message-only window of class FaxDispatch titled with the fax folder, reachable from other
// processes. A timer and the messages of other programs make it look for jobs that are due;
// it sends them one at a time, higher priority first, and ends when nothing is due or
// scheduled (unless fax.ini says StayRunning). WM_COPYDATA with dwData 0 and an 8040-byte
// FaxJobRecord changes a job: 2 cancel, 3 re-send, 4 re-submit, 5 suspend, 6 modify; the
// dispatcher answers once the change is made and the jobs it made due are sent.
//
// Sending a job: it moves to outbound/<id> (under "faxoutbound"), quire_print renders its
// SHEAF there into Group 3 page files, the line dials the phone and then the alternate
// phone, and an answered call carries the pages as one Class F file to the receiving
// side's spool. The sent log gets the job's line; the outbound folder stays when the job
// says save. A failed attempt goes back to the queue after the retry interval while
// retries are left, else the job fails with a line in the sent log.
#pragma once

#include "platform/fax/fax_folder.h"
#include "platform/win/constants.h"

#include <string>

namespace faxdispatch {

inline constexpr const char* window_class = "FaxDispatch";
// Posted by a start of faxdispatch that queued or changed a job.
inline constexpr win::UINT look_for_jobs = win::WM_USER + 1;

// Hands the fax folder's queue to its running dispatcher (a posted message) or becomes
// the dispatcher and returns when it ends; says this process is ready (sys::signal_ready)
// once the queue is in a dispatcher's hands. settings_file is the -i file, passed on to the
// renderer (empty: none). Returns 0.
int dispatch(const fax::FaxFolder& folder, const std::string& settings_file);

} // namespace faxdispatch
