// The page-record printer.
#include "spi/output/pages/page_record.h"

#include <gtest/gtest.h>

namespace {

TEST(PageRecord, ResetReturnsOne) { EXPECT_EQ(print_page_record(nullptr, {}, {}, {}, {}, {}, {}, {}, 0, {}, 0), 1); }

} // namespace
