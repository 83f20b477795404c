/*
 * Checks how a form command is turned into the path of a file, together with a flag telling
 * whether that file is temporary. A command that names a file gets a path worked out from the form
 * file it came from, while inline bytes and page text are written to a new file that the caller
 * has to remove. SVG data is converted to PNG on the way. Requests that cannot yield a file must
 * return an error code, which KelErrNo() extracts for comparison.
 */
#include "api/forms/definition/command_parser.h"
#include "api/forms/render/form_data_file.h"
#include "api/forms/model/kel_form.h"

#include "testing/temp_dir.h"

#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

KelFormPtr open_form()
{
    KelForm* form = nullptr;
    // EXPECT_EQ is used because the ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_EQ(KelFormOpen(&form), 0u);
    return KelFormPtr(form);
}

// The parsed command views its text, which is kept for the whole test program.
CFD command_of(const std::string& text, std::string_view source = {})
{
    // A deque leaves its existing elements in place when one is added at the end. In a vector,
    // growth could move the strings and leave earlier commands viewing freed memory.
    static std::deque<std::string> texts;
    texts.push_back(text);
    CFD command;
    EXPECT_EQ(KelParseCFD(texts.back(), command), 0u) << text;
    command.source_file = source;
    return command;
}

struct NamedCase {
    const char* command;
    const char* source;
    std::string expected;
};

TEST(FormDataFile, NamedFilesLieBesideTheirFormFile)
{
    ScopedProcessEnv rozireru("ROZIRERU", "/opt/kelora");
    // "~/" stands for the g_form folder on the form file's path, even when the form lies in a
    // subfolder of it; if the path has no such folder, the one below ROZIRERU is taken. Other
    // relative names go beside the form file, or stay as they are if its path has no folder, and
    // absolute names are kept.
    const NamedCase cases[] = {
        {"bitmap(~/logo.bmp)", "/opt/site/g_form/sub/inv.frm", "/opt/site/g_form/logo.bmp"},
        {"bitmap(~/logo.bmp)", "C:\\site\\g_form\\inv.frm", "C:\\site\\g_form/logo.bmp"},
        {"bitmap(~/logo.bmp)", "/srv/forms/inv.frm", "/opt/kelora/coldform/g_form/logo.bmp"},
        {"jpeg(photo.jpg)", "/srv/forms/inv.frm", "/srv/forms/photo.jpg"},
        {"jpeg(photo.jpg)", "inv.frm", "photo.jpg"},
        {"jpeg(photo.jpg)", "", "photo.jpg"},
        {"tiff(/data/scan.tif)", "/srv/forms/inv.frm", "/data/scan.tif"},
    };
    KelFormPtr form = open_form();
    for (const NamedCase& c : cases) {
        const CFD command = command_of(c.command, c.source);
        std::string path;
        // Starts as true so that the check below fails unless the call itself clears it.
        bool temporary = true;
        EXPECT_EQ(KelFormDataFile(form.get(), &command, path, temporary), 0u) << c.command;
        EXPECT_EQ(path, c.expected) << c.command << " from " << c.source;
        EXPECT_FALSE(temporary);
    }
}

TEST(FormDataFile, InlineBytesAndPageTextGoToTemporaryFiles)
{
    TempDir folder;
    ScopedProcessEnv keltmp("KELTMP", folder.str().c_str());
    KelFormPtr form = open_form();

    CFD image = command_of("png(4, 1, 1)");
    // The command's first argument, 4, is the length of this data. The escape ends before "P",
    // which is no hexadecimal digit, so the literal is four bytes long.
    image.inline_data = "\x89PNG";
    std::string path;
    bool temporary = false;
    ASSERT_EQ(KelFormDataFile(form.get(), &image, path, temporary), 0u);
    EXPECT_TRUE(temporary);
    EXPECT_EQ(read_file(path), "\x89PNG");
    std::remove(path.c_str());

    std::vector<std::string> lines {"first line", "second line"};
    form->current_page = std::make_unique<PageRecord>();
    form->current_page->line0 = "control";
    // The page gets pointers into the local strings, not copies, so the lines must stay unchanged
    // while it is in use.
    for (std::string& line : lines)
        form->current_page->lines.push_back(line.data());
    const CFD print = command_of("print(1, 1)");
    ASSERT_EQ(KelFormDataFile(form.get(), &print, path, temporary), 0u);
    EXPECT_TRUE(temporary);
    // The control line, kept apart in line0, comes first, and each line ends with a line feed, the
    // last one included.
    EXPECT_EQ(read_file(path), "control\nfirst line\nsecond line\n");
    std::remove(path.c_str());
    // The form was created before the strings and is destroyed after them, so the page pointing
    // into them is dropped first.
    form->current_page.reset();
}

TEST(FormDataFile, InlineSvgBecomesPng)
{
    TempDir folder;
    ScopedProcessEnv keltmp("KELTMP", folder.str().c_str());
    ScopedProcessEnv omra("OMRA", folder.str().c_str());
    KelFormPtr form = open_form();
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                            "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
    CFD command = command_of("svg(" + std::to_string(svg.size()) + ", 1, 1)");
    command.inline_data = svg;
    std::string path;
    bool temporary = false;
    ASSERT_EQ(KelFormDataFileWithDPI(form.get(), &command, path, temporary, 300), 0u);
    EXPECT_TRUE(temporary);
    // Comparing the first four bytes, the start of the PNG signature, shows that a conversion took
    // place without tying the test to the exact encoded image.
    EXPECT_EQ(read_file(path).substr(0, 4), "\x89PNG");
    std::remove(path.c_str());

    command.inline_data = "not an image";
    EXPECT_EQ(KelErrNo(KelFormDataFileWithDPI(form.get(), &command, path, temporary, 300)),
        ERR_FILE_OPEN);
}

TEST(FormDataFile, RequestsWithoutAFileAreRefused)
{
    KelFormPtr form = open_form();
    std::string path;
    bool temporary = false;
    const CFD short_command = command_of("box()");
    const CFD unknown = command_of("box(1, 1, 1, 1)");
    const CFD signature = command_of("signature(, \"V\", 1, 3, \"Sign\")");
    EXPECT_EQ(KelErrNo(KelFormDataFile(nullptr, &unknown, path, temporary)), ERR_MISSING_ARGUMENT);
    EXPECT_EQ(KelErrNo(KelFormDataFile(form.get(), nullptr, path, temporary)), ERR_MISSING_ARGUMENT);
    EXPECT_EQ(KelErrNo(KelFormDataFile(form.get(), &short_command, path, temporary)),
        ERR_MISSING_ARGUMENT);
    EXPECT_EQ(KelErrNo(KelFormDataFile(form.get(), &unknown, path, temporary)), ERR_MISSING_ARGUMENT);
    // A signature command is refused with its own code, so a caller can tell it from a command
    // with missing arguments or one that has no file, such as the box with four arguments.
    EXPECT_EQ(KelErrNo(KelFormDataFile(form.get(), &signature, path, temporary)), ERR_END);
}

} // namespace
