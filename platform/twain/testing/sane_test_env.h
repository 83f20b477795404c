// Test support for scanning through SANE: for its lifetime, SANE reads its configuration
// from a private folder whose dll.conf names only the "test" backend, so tests scan the
// backend's generated pages and never reach a real device. Link the target sane_test_env;
// link platform_win_gdi_leak_check as well, whose list keeps the leak check quiet about the
// "test" backend's own lost line buffers.
//
//   SaneTestEnv sane;   // before the first sane_init of the test
//   ... open the device "test:0" ...
#pragma once

#include "testing/temp_dir.h"

class SaneTestEnv {
public:
    SaneTestEnv();
    SaneTestEnv(const SaneTestEnv&) = delete;
    SaneTestEnv& operator=(const SaneTestEnv&) = delete;

    // The private configuration folder (SANE_CONFIG_DIR).
    const TempDir& config() const { return config_; }

private:
    TempDir config_;
    ScopedProcessEnv config_dir_;
};

// The device name of the "test" backend's first device.
inline constexpr const char* sane_test_device = "test:0";
