/*
 * Holds one server handle for the process and adds three zone-type functions to the viewer's
 * late-bound table. taswocr_start takes a copy of the registered table, sets those three entries
 * and registers it again. taswocr_reset clears the handle, after which taswocr_server fetches it
 * anew.
 */
#include "client/messaging/ocr/taswocr_start.h"

#include "api/core/requests/server_handle.h"
#include "client/messaging/ocr/zone_type_lists.h"
#include "client/viewer/bound/late_bound.h"

namespace {

struct TaswocrState {
    ServerHandle* server = nullptr;
};

TaswocrState& taswocr_state()
{
    static TaswocrState state;
    return state;
}

} // namespace

void taswocr_start()
{
    taswocr_state().server = KelGetServerKel();
    // The table is registered whole: keep what other libraries bound and add our entries.
    LateBoundCalls calls = registered_late_bound();
    calls.IocrInitZoneType = [](win::HWND dialog, int list_id) { return IocrInitZoneType(dialog, list_id); };
    calls.IocrSetZoneType
        = [](win::HWND dialog, int list_id, const std::string& code) { return IocrSetZoneType(dialog, list_id, code); };
    calls.IocrGetZoneType = [](win::HWND dialog, int list_id) { return IocrGetZoneType(dialog, list_id); };
    TasRegisterLateBound(calls);
}

ServerHandle* taswocr_server()
{
    TaswocrState& state = taswocr_state();
    // A null handle does not settle: each call asks again until one comes back.
    if (!state.server)
        state.server = KelGetServerKel();
    return state.server;
}

void taswocr_reset()
{
    taswocr_state() = TaswocrState {};
}
