// The log of finished jobs, log/sent.txt: one line per job that was sent (status S) or
// gave up (F), 17 fields in the order of a fax status record. Appended to and rewritten only
// under the fax folder's "faxoutbound" mutex.
#pragma once

#include "platform/fax/field_lines.h"

namespace fax {

inline constexpr std::size_t sent_field_count = 17;
using SentLine = FieldLine<sent_field_count>;

namespace sent_field {
enum : std::size_t {
    job_id = 0,
    date = 1,
    time = 2,
    user = 3,
    status = 4,
    phone_id = 5,
    phone = 6,
    alternate_phone = 7,
    send_time = 8,
    save = 9,
    priority = 10,
    pages = 11,
    retry_count = 12,
    retry_interval = 13,
    attempts = 14,
    connect_minutes = 15,
    charge = 16,
};
} // namespace sent_field

} // namespace fax
