/*
 * Decides on each call where a page is scanned, and leaves the matching driver current as a side
 * effect. The server's device is asked first, then the local drivers are probed, then the option
 * "Local" is read. What has been settled stays in one process-wide state, so later calls skip
 * those steps.
 */
#include "client/scan/taswsel/local_scanner.h"

#include "api/core/requests/api_send.h"
#include "client/lib/taswcf/registries.h"
#include "client/scan/taswsel/taswsel_start.h"
#include "client/viewer/drivers/virtual_scanner.h"

LocalScannerState& local_scanner_state()
{
    static LocalScannerState state;
    return state;
}

namespace {

// Tries ISIS, then TWAIN; the driver that loads a scanner is kept. False (the probe stays
// pending) when neither does: ISIS answers 65535 and TWAIN 1 for no scanner, so any
// answer but 0 is taken for none.
bool probe_local_driver()
{
    LocalScannerState& s = local_scanner_state();
    IpcscanSetAPIType(SCANNER_ISIS);
    int answer = IpcscanLoadScannerName(nullptr);
    if (answer != 0) {
        IpcscanSetAPIType(SCANNER_TWAIN);
        answer = IpcscanLoadScannerName(nullptr);
    }
    // Nothing is saved on failure, so the next call probes again, starting from ISIS.
    if (answer != 0)
        return false;
    s.saved_driver = IpcscanGetAPIType();
    s.probe_pending = false;
    return true;
}

bool server_scanner_is_virtual()
{
    std::string name;
    // A failed request counts as not virtual and leaves the state undecided, so the next call asks
    // again.
    return api_send(taswsel_server(), SvrGetDevice, {'S', &name}) == 0
        && name.find(virtual_scanner_name) != std::string::npos;
}

} // namespace

int IscanselIsLocalScanner()
{
    LocalScannerState& s = local_scanner_state();
    if (s.virtual_state == virtual_scanner_undecided) {
        if (server_scanner_is_virtual()) {
            s.virtual_state = virtual_scanner_chosen;
            IpcscanSetAPIType(SCANNER_VIRTUAL);
            return 1;
        }
    } else if (s.virtual_state == virtual_scanner_chosen) {
        IpcscanSetAPIType(SCANNER_VIRTUAL);
        // Returning here keeps the option "Local" from overruling the virtual scanner.
        return 1;
    } else if (IpcscanGetAPIType() == SCANNER_VIRTUAL && s.saved_driver >= 0) {
        IpcscanSetAPIType(s.saved_driver);
    }
    if (s.probe_pending && !probe_local_driver())
        return 0;
    std::string name = "Local";
    std::string value;
    if (api_send(taswsel_server(), SvrGetOption, {'S', &name, &value}) != 0)
        return 0;
    // Only the first character counts: "*" and "* and more" give 1, "" and " " give 0.
    return !value.empty() && value.front() == '*' ? 1 : 0;
}

ErrorWord IscanselGetScannerLabel(std::string& label)
{
    if (IscanselIsLocalScanner()) {
        IpcscanGetScannerName(label);
        return 0;
    }
    return api_send(taswsel_server(), SvrGetDevice, {'S', &label});
}
