// The file printer: each sheet of a job becomes a PNG in the printer's folder, named by job
// and sheet number ("job00007-001.png"), written under a temporary name and renamed when it
// is complete; the job ends with a line in the folder's job log. An aborted or failed job
// keeps no sheets.
#pragma once

#include "platform/print/catalogue.h"

#include <memory>

namespace print {

std::unique_ptr<win::PrintSink> make_file_sink(const PrinterEntry& printer);

// The name of a job's sheet in its folder.
std::string sheet_file_name(int job, int sheet);

} // namespace print
