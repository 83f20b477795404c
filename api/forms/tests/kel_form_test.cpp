#include "api/forms/kel_form.h"

#include <gtest/gtest.h>

namespace {

TEST(KelForm, OpensAndCloses)
{
    KelForm* form = nullptr;
    ASSERT_EQ(KelFormOpen(&form), 0u);
    EXPECT_EQ(KelFormClose(form), 0u);
}

} // namespace
