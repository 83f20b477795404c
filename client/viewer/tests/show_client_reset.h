// Puts the client's module state back to a fresh process's, for tests that show pages
// through the display frame: server handles, wire types, errors and prompts, login, the
// frame, the scanner and print registries, kellist, showing and the page views.
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/show/show.h"
#include "client/viewer/views/page_views.h"
#include "outside/kellist/kellist.h"

inline void reset_show_client_modules()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    trap_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
    tiff_operations_reset();
    display_frame_reset();
    registries_reset();
    kellist_reset();
    cancel_polling_reset();
    show_reset();
    page_views_reset();
}
