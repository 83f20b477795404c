// The scanners the server drives: the virtual scanner's folder, and the devices of the
// imaging kit's SANE family. Each scans one page a call into a file the server names.
//
//   ScanFailure failure;
//   auto scanner = open_kit_scanner("SANE test:0", options, modules, failure);
//   if (!scanner) ... failure.error (74), failure.text (SANE's words)
//   ScanFailure page = scanner->scan(file, true);   // 0, 67 no paper, or another error
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kelsvr {

struct ScanFailure {
    int error = 0; // 0: a page was scanned
    std::string text;
};

// The options a session's scans take from the user's class-S options (empty: the device's
// own).
struct ScanOptions {
    std::string dpi;
    std::string mode; // line art, grey or colour
    std::string paper_source; // flatbed or feeder
    std::string duplex; // "Single Side" (or empty) for one side
};

class ServerScanner {
public:
    virtual ~ServerScanner();
    ServerScanner() = default;
    ServerScanner(const ServerScanner&) = delete;
    ServerScanner& operator=(const ServerScanner&) = delete;

    // Scans the next page into file (made or replaced): 0, 67 when there is no paper, or
    // another error with its text. feeder: the page belongs to a feeder run.
    virtual ScanFailure scan(const std::filesystem::path& file, bool feeder) = 0;
};

// The virtual scanner: the oldest file by name of the folder, read without following links
// and only when it is a regular file, is the page, and leaves the folder.
std::unique_ptr<ServerScanner> open_folder_scanner(std::filesystem::path folder);

// A kit driver ("SANE <device>") with the options applied where the device offers them;
// null with the failure (74 and why) when it cannot be opened. The kit's scanning modules
// are loaded from the module folder (once a process).
std::unique_ptr<ServerScanner> open_kit_scanner(const std::string& driver,
    const ScanOptions& options, const std::string& module_folder, ScanFailure& failure);

} // namespace kelsvr
