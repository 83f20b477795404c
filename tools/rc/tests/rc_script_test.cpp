#include "tools/rc/rc_script.h"

#include <gtest/gtest.h>

namespace {

TEST(RcScript, Placeholder)
{
    SUCCEED();
}

} // namespace
