// The printers of a CUPS server: its destinations as printers of this layer (connections),
// its default destination, and the sink that prints a job on one of them. Nothing here
// waits for an absent server beyond the short time-out ([CUPS] Timeout of the system
// catalogue, in milliseconds; 2000 by default).
#pragma once

#include "platform/print/catalogue.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace print {

// The destinations of the CUPS server; none when no server answers in time.
std::vector<PrinterEntry> cups_printers();

// The name of the server's default destination; nullopt when there is none or no server.
std::optional<std::string> cups_default_destination();

// Prints a job as one CUPS job: each sheet is a PNG document of the job (the last one marked
// as the last) when the printer takes several documents in a job; otherwise the sheets go as
// the pages of one PWG raster document.
std::unique_ptr<win::PrintSink> make_cups_sink(const PrinterEntry& printer);

int cups_timeout_ms();

} // namespace print
