// A queued job's SHEAF as faxamend reads and rewrites it. Reading fills a job record from
// the header records (a missing record gives an empty value; retries 5 and 5, scale rows
// and columns 1 when missing). Rewriting writes the header records anew, in their order,
// from the record, and keeps every other record of the old file as it stands and in its
// order: first the header records the list leaves out (captions, device type, duplex, paper,
// statement and flyer records, the free line), then the background-form and page records,
// whole. The verify line is written first and last.
#pragma once

#include "platform/fax/job_record.h"

#include <cstdio>
#include <string>
#include <string_view>

// The record of the SHEAF read through the sheaf reader (stream at any position). Its
// requested send time: "ASAP" 0, "Optimal" -1, a time its KelTime (1 for midnight); no send
// time at all reads as ASAP, which is what the dispatcher makes of it.
fax::FaxJobRecord read_sheaf_record(std::FILE* sheaf, const std::string& path);

// A requested send time from its text: "ASAP" 0, "Optimal" -1, a time its KelTime, 1 for
// midnight (0 would read as ASAP).
int requested_send_time(const std::string& text);

// The records of the rewritten SHEAF, each ended by a line feed, without the verify line.
std::string rewritten_sheaf_records(std::string_view old_contents, const fax::FaxJobRecord& record);

// Writes the verify line, the records and the verify line again into a file opened for
// reading and writing: true when every write succeeded.
bool write_signed_sheaf(std::FILE* out, std::string_view records);
