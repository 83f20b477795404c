#include "platform/twain/testing/sane_test_env.h"

SaneTestEnv::SaneTestEnv()
    : config_dir_("SANE_CONFIG_DIR", config_.str().c_str())
{
    write_file(config_.path() / "dll.conf", "test\n");
}

// SANE's "test" backend loses a line buffer of every 1-bit scan (its own blocks, allocated
// inside libsane-test). The suppression names that backend alone, so leaks of our own still
// fail the tests. It lives beside SaneTestEnv so that every test program using the backend
// links it.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}
