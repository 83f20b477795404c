// The fax service's calls for the system's fax programs: connect to the service of this
// machine (the fax folder FAX names), read its configuration from fax.ini, close. The
// service offers no call that changes its configuration: nothing of the system sets it.
// Failures set errno (ENOENT: FAX unset or its folder missing; EHOSTUNREACH: another
// machine's service).
//
//   fax::FaxServerHandle server = nullptr;
//   fax::FaxConfiguration configuration;
//   if (fax::FaxConnectFaxServer(nullptr, &server) && fax::FaxGetConfiguration(server, &configuration))
//       start = configuration.StartCheapTime.Hour * 3600 + configuration.StartCheapTime.Minute * 60;
//   fax::FaxClose(server);
#pragma once

#include <cstdint>

namespace fax {

using BOOL = int;

struct FaxServer;
using FaxServerHandle = FaxServer*;

struct FaxTime {
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
};

struct FaxConfiguration {
    std::uint32_t Retries = 0;
    std::uint32_t RetryDelay = 0; // minutes
    std::uint32_t DirtyDays = 0;
    FaxTime StartCheapTime; // the discount period
    FaxTime StopCheapTime;
};

// machine_name null, empty, "localhost" or this computer's name: this machine's service.
BOOL FaxConnectFaxServer(const char* machine_name, FaxServerHandle* handle);
BOOL FaxGetConfiguration(FaxServerHandle handle, FaxConfiguration* configuration);
// Ends the connection (a null handle: nothing to do, FALSE).
BOOL FaxClose(FaxServerHandle handle);

} // namespace fax
