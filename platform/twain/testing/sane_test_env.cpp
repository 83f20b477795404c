#include "platform/twain/testing/sane_test_env.h"

SaneTestEnv::SaneTestEnv()
    : config_dir_("SANE_CONFIG_DIR", config_.str().c_str())
{
    write_file(config_.path() / "dll.conf", "test\n");
}
