// Test support: an IPP printer of our own on a loopback port (ippeveprinter), with its spool
// folder in the test's folder, job files kept, and DNS-SD registration going to a private
// message bus, so that it needs nothing of the machine.
#pragma once

#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

class IppPrinter {
public:
    // Formats the printer accepts, e.g. "image/png,image/pwg-raster".
    IppPrinter(const std::string& folder, const std::string& formats);
    ~IppPrinter();
    IppPrinter(const IppPrinter&) = delete;
    IppPrinter& operator=(const IppPrinter&) = delete;

    bool running() const { return printer_ > 0; }
    int port() const { return port_; }
    std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print"; }
    const std::string& spool() const { return spool_; }
    // Ends the printer, so that everything it received is in its files.
    void stop();
    // The kept job files, sorted.
    std::vector<std::string> job_files() const;

private:
    pid_t bus_ = -1;
    pid_t printer_ = -1;
    int port_ = 0;
    std::string spool_;
    std::thread drain_;
};
