// A test driver of the window layer whose windows have pictures, so that paints and views
// really draw on them: for tests and benchmarks that look at what a window shows.
//
//   win::SurfaceTestDriver ui;   // a member of the test fixture, as TestDriver is
#pragma once

#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/surfaces.h"

namespace win {

class SurfaceTestDriver : public TestDriver {
public:
    HDC window_dc(HWND window) override { return surfaces.get_dc(window); }
    void release_dc(HWND window, HDC dc) override { surfaces.release_dc(window, dc); }
    WindowSurfaces surfaces;
};

} // namespace win
