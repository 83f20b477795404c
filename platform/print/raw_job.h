// The printer side of one raw document (private to the printer layer): the file printer's
// job file or a CUPS job.
#pragma once

#include "platform/print/catalogue.h"

#include <cstddef>
#include <memory>
#include <string>

namespace print {

class RawJob {
public:
    virtual ~RawJob() = default;
    // The job's number, or 0 with the Win32 error in error.
    virtual int start(const std::string& document, unsigned& error) = 0;
    // 0, or the Win32 error.
    virtual unsigned write(const char* bytes, std::size_t count) = 0;
    virtual unsigned end() = 0;
    // Drops what was sent, as far as the printer allows.
    virtual void abort() = 0;
};

std::unique_ptr<RawJob> make_file_raw_job(const PrinterEntry& printer);
std::unique_ptr<RawJob> make_cups_raw_job(const PrinterEntry& printer);

// The name of a raw job's file in the file printer's folder.
std::string raw_job_file_name(int job);

} // namespace print
