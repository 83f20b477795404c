// The inbound fax queue's list, inbound/inbound.txt: one line per received fax, appended
// under the fax folder's "faxinbox" mutex, seven fields and the sender's TSID:
//
//   0 job id  1 date "MM/DD/YYYY"  2 time "HHMM"  3 "O"  4 pages  5 "N"  6 "N"
//   7 the TSID (at most 127 characters) or "Not Given"
//
// The fax's pages lie in inbound/<job id>/ as page.aaa, page.aab ...
#pragma once

#include "platform/fax/field_lines.h"

namespace fax {

inline constexpr std::size_t inbound_field_count = 8;
using InboundLine = FieldLine<inbound_field_count>;

namespace inbound_field {
enum : std::size_t { job_id = 0, date = 1, time = 2, status = 3, pages = 4, tsid = 7 };
} // namespace inbound_field

} // namespace fax
