/*
 * Keeps the main server's handle in one process-wide state and puts the file-scanning call into
 * the viewer's late-bound table. The start stores the handle before it registers the table, and
 * later requests read it through the accessor. The reset clears that state together with the
 * file-scanning state.
 */
#include "client/scan/taswscan/taswscan_start.h"

#include "api/core/requests/server_handle.h"
#include "client/scan/taswscan/scan_file.h"
#include "client/viewer/bound/late_bound.h"

namespace {

struct TaswscanStart {
    ServerHandle* server = nullptr;
};

TaswscanStart& taswscan_start_state()
{
    static TaswscanStart state;
    return state;
}

} // namespace

void taswscan_start()
{
    taswscan_start_state().server = KelGetServerKel();
    // The table is registered whole: keep what other libraries bound and add our entry.
    LateBoundCalls calls = registered_late_bound();
    calls.TasScanFile = [](win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
                            int sequence) { return TasScanFile(owner, file_name, mode, template_name, sequence); };
    TasRegisterLateBound(calls);
}

ServerHandle* taswscan_server()
{
    TaswscanStart& state = taswscan_start_state();
    // Null means not started, or reset since; the handle found now is kept for later calls.
    if (!state.server)
        state.server = KelGetServerKel();
    return state.server;
}

void taswscan_reset()
{
    taswscan_start_state() = TaswscanStart {};
    scan_file_reset();
}
