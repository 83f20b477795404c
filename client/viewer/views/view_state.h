// The module state shared by the page views' sources: one set for all graphics views.
#pragma once

#include "client/viewer/views/page_views.h"
#include "platform/win/gdi/gdi.h"

namespace page_views_detail {

struct ViewGlobals {
    int mouse_action = mouse_nothing;
    PageZone zone;
    win::HDC capture_dc = nullptr; // from a button-down that starts a capture to its button-up
    win::HPEN band_pen = nullptr; // the rubber band's pen while a capture lasts
    win::HPEN band_previous_pen = nullptr;
    ClipCallback clip = nullptr;
    LinkActivation link_activation = nullptr;
    bool size_changed = false;
    bool print_run = false;
    win::HCURSOR hand_cursor = nullptr;
    win::HCURSOR magnifier_cursor = nullptr;
    PageState* last_capture = nullptr;
};

ViewGlobals& view_globals();
// Draws the zone's outline in client pixels of the state's view with whatever pen and mix
// the device context holds; no zone draws nothing.
void draw_zone_outline(win::HDC dc, const PageState& state, const PageZone& zone);
void clear_zone();

} // namespace page_views_detail
