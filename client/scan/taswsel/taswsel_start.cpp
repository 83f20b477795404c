/*
 * Keeps the main server's handle in one process-wide state and binds the scanner decision and the
 * scanner label into the viewer's late-bound table. Each start replaces the stored handle, while
 * the accessor fetches one just when none is stored.
 */
#include "client/scan/taswsel/taswsel_start.h"

#include "api/core/requests/server_handle.h"
#include "client/scan/taswsel/local_scanner.h"
#include "client/viewer/bound/late_bound.h"

namespace {

struct TaswselStart {
    ServerHandle* server = nullptr;
};

TaswselStart& taswsel_start_state()
{
    static TaswselStart state;
    return state;
}

} // namespace

void taswsel_start()
{
    taswsel_start_state().server = KelGetServerKel();
    // The table is registered whole: keep what other libraries bound and add our entries.
    LateBoundCalls calls = registered_late_bound();
    calls.IscanselIsLocalScanner = [] { return IscanselIsLocalScanner(); };
    calls.IscanselGetScannerLabel = [](std::string& label) { return IscanselGetScannerLabel(label); };
    TasRegisterLateBound(calls);
}

ServerHandle* taswsel_server()
{
    TaswselStart& state = taswsel_start_state();
    if (!state.server)
        state.server = KelGetServerKel();
    return state.server;
}

void taswsel_reset()
{
    taswsel_start_state() = TaswselStart {};
    // The scanner is undecided and the probe pending again, so the next decision asks the server
    // and the drivers anew.
    local_scanner_state() = LocalScannerState {};
}
