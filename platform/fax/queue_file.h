// The fax queue's list, queue/queue.txt: one job per line, 15 fields. Rewritten only under
// the fax folder's "faxqueue" mutex.
//
//   0 job id  1 date "MM/DD/YYYY"  2 time "HHMM"  3 user  4 priority
//   5 status: Q queued, D sending, S suspended, F failed  6 pages  7 phone id
//   8 alternate phone  9 phone  10 send time: "ASAP", "Optimal" or "HHMM"  11 save Y/N
//   12 retry count  13 retry interval (minutes)  14 attempts
#pragma once

#include "platform/fax/field_lines.h"

namespace fax {

inline constexpr std::size_t queue_field_count = 15;
using QueueLine = FieldLine<queue_field_count>;

namespace queue_field {
enum : std::size_t {
    job_id = 0,
    date = 1,
    time = 2,
    user = 3,
    priority = 4,
    status = 5,
    pages = 6,
    phone_id = 7,
    alternate_phone = 8,
    phone = 9,
    send_time = 10,
    save = 11,
    retry_count = 12,
    retry_interval = 13,
    attempts = 14,
};
} // namespace queue_field

namespace queue_status {
inline constexpr const char* queued = "Q";
inline constexpr const char* sending = "D";
inline constexpr const char* suspended = "S";
inline constexpr const char* failed = "F";
} // namespace queue_status

} // namespace fax
