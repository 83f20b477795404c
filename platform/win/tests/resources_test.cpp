/*
 * Reads the compiled sample resource tables through the lookup calls, checking one dialog template
 * and several strings.
 */
#include "platform/win/driver/test_driver.h"
#include "sample.rc.h"
#include "sample_ids.h"

#include <gtest/gtest.h>

namespace {

using namespace win;

HINSTANCE sample_module()
{
    return &sample_resources;
}

TEST(Resources, SampleScriptCompilesIntoTables)
{
    const DialogTemplate* login = FindDialogTemplate(sample_module(), "dialog_login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->caption, "Log in");
    EXPECT_EQ(login->font_face, "MS Sans Serif");
    EXPECT_EQ(login->items.size(), 10u);
    EXPECT_EQ(login->style, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
    EXPECT_EQ(LoadString(sample_module(), IDS_TITLE), "Document \"Display\"");
    EXPECT_EQ(LoadString(sample_module(), IDS_GREETING), "Hello,\tworld");
    // The limit counts the terminating null as well, so 4 leaves room for three characters.
    EXPECT_EQ(LoadString(sample_module(), IDS_GREETING, 4), "Hel");
    // An unknown number gives an empty string, not an error.
    EXPECT_EQ(LoadString(sample_module(), 99), "");
}

} // namespace
