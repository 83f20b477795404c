// Routing extensions for the receiving side's tests: FaxRouteFlaky does not take a fax the
// first two times it is offered, then takes it; FaxRouteNever never takes one. Each call is
// one line "<job id>" in $FAX/route.calls.
#include "platform/fax/routing.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex calls_lock;
std::map<DWORD, int> calls;

int note(DWORD job_id)
{
    std::lock_guard guard(calls_lock);
    if (const char* fax = std::getenv("FAX"))
        if (std::FILE* file = std::fopen((std::string(fax) + "/route.calls").c_str(), "a")) {
            std::fprintf(file, "%u\n", static_cast<unsigned>(job_id));
            std::fclose(file);
        }
    return ++calls[job_id];
}

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL FaxRouteInitialize(HANDLE, const FAX_ROUTE_CALLBACKS*)
{
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) BOOL FaxRouteFlaky(const FAX_ROUTE_RECORD* route, void**, DWORD*)
{
    return note(route->JobId) >= 3 ? TRUE : FALSE;
}

extern "C" __attribute__((visibility("default"))) BOOL FaxRouteNever(const FAX_ROUTE_RECORD* route, void**, DWORD*)
{
    note(route->JobId);
    return FALSE;
}
