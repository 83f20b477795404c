#include "platform/twain/testing/sane_test_env.h"

SaneTestEnv::SaneTestEnv()
    : config_dir_("SANE_CONFIG_DIR", config_.str().c_str())
{
    write_file(config_.path() / "dll.conf", "test\n");
}

// The suppression of the "test" backend's own lost line buffers is in the one list of test
// programs, platform_win_gdi_leak_check, which test programs using this helper link too.
