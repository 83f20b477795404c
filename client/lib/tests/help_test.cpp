/*
 * Checks which help request a topic string leads to. The part before the colon picks a [Help...]
 * section of the settings file, and the section's extension decides between HTML help, WinHelp and
 * the shell; topics that begin with CABHINT_ take their text from the current cabinet's
 * information file. Nothing is really opened: the ui object of the fixture records the requests,
 * and the tests compare them. The recorded lists grow during a test, so the indexes and counts
 * depend on the order of the calls.
 */
#include "client_fixture.h"

#include "client/lib/taswcf/help.h"
#include "platform/win/shell.h"

#include <fstream>

using namespace win;

namespace {

// Writes the settings and a topic map to a help folder and creates a button that stands for the
// control the user asks about. The helpers build the help event for that button and give its place
// for checking popups.
class ShowHelp : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        help_dir = dir.str("help");
        std::filesystem::create_directories(help_dir);
        write("settings.ini",
            "[HelpSCAN]\nExt=.CHM\nPath=" + help_dir + "\nFile=scan.chm\n"
            "[HelpWH]\nExt=.hlp\nPath=" + help_dir + "\nFile=main.hlp\n"
            "[HelpDOC]\nExt=.pdf\nPath=" + help_dir + "\nFile=guide\n"
            "[HelpHERE]\nExt=.chm\nFile=local.chm\n"
            "[Help]\nExt=.chm\nPath=" + help_dir + "\nFile=plain.chm\n");
        // The map shares its base name with main.hlp. OPTIONSX is there as a near miss for the
        // topic OPTIONS, and ZERO as a topic whose number is 0.
        write("main.hm", "// map\n#define IDH_OPTIONS 120\n#define OPTIONSX 5\n #define IDH_INDENTED 9\n"
                         "#DEFINE HELP_TOPIC_7 77\n#define ZERO 0\n");
        zun_putenv("INIFILE=" + help_dir + "/settings.ini");
        control = CreateWindowEx(0, "Button", "x", WS_CHILD | WS_VISIBLE, 10, 20, 40, 30, owner, nullptr,
            nullptr, nullptr);
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(help_dir + "/" + name) << text;
    }
    // A context of 0 stands for an event without one, which leads to the page; another number
    // leads to the popup.
    HELPINFO control_info(DWORD_PTR context)
    {
        HELPINFO info;
        info.hItemHandle = reinterpret_cast<HANDLE>(control);
        info.dwContextId = context;
        return info;
    }
    RECT control_rect() const
    {
        // Gives screen coordinates, which is what the popup positions are compared with.
        RECT rect {};
        GetWindowRect(control, &rect);
        return rect;
    }
    std::string help_dir;
    HWND control = nullptr;
};

TEST_F(ShowHelp, MapLinesCountWhenTheTopicStandsAlone)
{
    const std::string map = "#define OPTIONSX 5\n#define IDH_OPTIONS 120\n";
    struct Case {
        const char* map;
        const char* topic;
        int number;
    };
    // Case does not matter, and a topic may follow an underscore, so A_OPTIONS gives 8 while
    // OPTIONSX does not count. The first line that fits decides even when it has no number: the
    // bare IDH_OPTIONS gives 0 and the 3 on the next line is not used.
    const Case cases[] = {
        {map.c_str(), "options", 120},
        {"#define OPTIONSX 5\n", "OPTIONS", 0},
        {"// IDH_OPTIONS 4\n#define A_OPTIONS 8", "Options", 8},
        {"#define IDH_OPTIONS\n#define OPTIONS 3", "OPTIONS", 0}, // the first line that counts
        {"#define XOPTIONS_ 1\n#define OPTIONS\t0x2A", "OPTIONS", 0},
        {"", "OPTIONS", 0},
        {"#define A 1", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(help_map_number(c.map, c.topic), c.number) << c.map << " / " << c.topic;
}

TEST_F(ShowHelp, HtmlHelpPagesAndPopups)
{
    TasShowHelp(owner, "SCAN:OPTIONS", nullptr);
    // A help event with context 0 acts like no event at all, so the first two requests must be
    // equal.
    HELPINFO without_context = control_info(0);
    TasShowHelp(owner, "SCAN:OPTIONS", &without_context);
    HELPINFO with_context = control_info(4711);
    TasShowHelp(owner, "SCAN:OPTIONS", &with_context);
    TasShowHelp(owner, "SCAN:", nullptr);
    TasShowHelp(owner, "SCAN:HELP_QUIT", nullptr);
    TasShowHelp(owner, "PLAIN", nullptr);

    const auto& requests = ui.help_requests();
    // Six calls make four requests: the empty topic and HELP_QUIT ask HTML help for nothing.
    ASSERT_EQ(requests.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_TRUE(requests[i].html);
        EXPECT_EQ(requests[i].owner, GetDesktopWindow());
        EXPECT_EQ(requests[i].file, help_dir + "/scan.chm::/OPTIONS.htm");
        EXPECT_EQ(requests[i].command, HH_DISPLAY_TOPIC);
    }
    // With a context number the text file of the same topic is used, and the popup is placed at
    // the lower right corner of the control.
    EXPECT_EQ(requests[2].file, help_dir + "/scan.chm::/OPTIONS.txt");
    EXPECT_EQ(requests[2].command, HH_DISPLAY_TEXT_POPUP);
    EXPECT_EQ(requests[2].owner, control);
    ASSERT_TRUE(requests[2].popup);
    EXPECT_EQ(requests[2].popup->idString, 4711u);
    EXPECT_EQ(requests[2].popup->pt.x, control_rect().right);
    EXPECT_EQ(requests[2].popup->pt.y, control_rect().bottom);
    // A topic without a colon uses the plain [Help] section.
    EXPECT_EQ(requests[3].file, help_dir + "/plain.chm::/PLAIN.htm");
}

TEST_F(ShowHelp, WinHelpCommands)
{
    struct Case {
        const char* topic;
        UINT command;
        ULONG_PTR data;
    };
    // Words that name a command are sent as that command. Others are looked up in the map, so
    // "help_topic_7" becomes 77 despite its beginning, and a topic that is unknown or has number 0
    // opens the contents.
    const Case cases[] = {
        {"WH:", HELP_QUIT, 0},
        {"WH:HELP_QUIT", HELP_QUIT, 0},
        {"WH:HELP_INDEX", HELP_CONTENTS, 0},
        {"WH:CONTENTS", HELP_CONTENTS, 0},
        {"WH:HELP_PARTIALKEY", HELP_PARTIALKEY, 0},
        {"WH:HELP_HELPONHELP", HELP_HELPONHELP, 0},
        {"WH:options", HELP_CONTEXT, 120},
        {"WH:help_topic_7", HELP_CONTEXT, 77},
        {"WH:ZERO", HELP_CONTENTS, 0}, // number 0: the contents
        {"WH:UNKNOWN", HELP_CONTENTS, 0},
    };
    for (const Case& c : cases) {
        // Taking the count before the call shows that each topic, HELP_QUIT and the empty one
        // included, makes exactly one WinHelp request.
        const std::size_t before = ui.help_requests().size();
        TasShowHelp(owner, c.topic, nullptr);
        ASSERT_EQ(ui.help_requests().size(), before + 1) << c.topic;
        const HelpRequest& request = ui.help_requests().back();
        EXPECT_FALSE(request.html) << c.topic;
        EXPECT_EQ(request.file, help_dir + "/main.hlp") << c.topic;
        EXPECT_EQ(request.command, c.command) << c.topic;
        // HELP_PARTIALKEY carries a text key instead of a number, so the key is checked in its
        // place.
        if (c.command != HELP_PARTIALKEY)
            EXPECT_EQ(request.data, c.data) << c.topic;
        else
            EXPECT_EQ(request.key, "") << c.topic;
    }
}

TEST_F(ShowHelp, OtherFilesOpenWithTheShellAndNothingWithoutSettings)
{
    TasShowHelp(owner, "DOC:chapter1.pdf", nullptr);
    TasShowHelp(owner, "DOC:HELP_QUIT", nullptr);
    ASSERT_EQ(ui.shell_requests().size(), 1u);
    EXPECT_EQ(ui.shell_requests()[0].verb, "open");
    // File and topic are joined without a separator: "guide" and "chapter1.pdf" give
    // "guidechapter1.pdf". HELP_QUIT opens nothing here, which leaves one request.
    EXPECT_EQ(ui.shell_requests()[0].file, help_dir + "/guidechapter1.pdf");
    EXPECT_EQ(ui.shell_requests()[0].directory, help_dir);
    EXPECT_EQ(ui.shell_requests()[0].show, SW_SHOWNORMAL);

    // Without a Path the file lies beside the library.
    TasShowHelp(owner, "HERE:TOPIC", nullptr);
    ASSERT_EQ(ui.help_requests().size(), 1u);
    // Cuts off the page inside the help file, which starts at "::", to leave the path of the file
    // itself.
    const std::filesystem::path page = ui.help_requests()[0].file.substr(0, ui.help_requests()[0].file.find("::"));
    EXPECT_TRUE(std::filesystem::exists(page.parent_path() / "libTaswcf.so")) << page;

    // With no settings file named, the call makes no request and the count stays at 1.
    zun_putenv("INIFILE=");
    TasShowHelp(owner, "SCAN:OPTIONS", nullptr);
    EXPECT_EQ(ui.help_requests().size(), 1u);
}

TEST_F(ShowHelp, CabinetHintsFromTheCabinetInformationFile)
{
    const std::string folder = dir.str("cab1");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/CABINFO") << "[Hints]\nNAME=Surname, then first name\n";
    cab_t cabinet {};
    cabinet.cab_cabid = "CAB1";
    cabinet.cab_path = folder;
    IuSetCurrentCab(&cabinet);

    HELPINFO info = control_info(0);
    TasShowHelp(owner, "CABHINT_NAME", &info);
    // CITY has no line under [Hints], so the popup shows the fixed text instead of staying away.
    TasShowHelp(owner, "CABHINT_CITY", &info);
    ASSERT_EQ(ui.help_requests().size(), 2u);
    for (const HelpRequest& request : ui.help_requests()) {
        EXPECT_EQ(request.command, HH_DISPLAY_TEXT_POPUP);
        ASSERT_TRUE(request.popup);
        EXPECT_EQ(request.popup->clrBackground, 0xE0FFFFu);
        // Hints are centred under the control, unlike topic popups, which start at its right edge.
        EXPECT_EQ(request.popup->pt.x, (control_rect().left + control_rect().right) / 2);
        EXPECT_EQ(request.popup->pt.y, control_rect().bottom);
    }
    EXPECT_EQ(ui.help_requests()[0].popup->pszText, "Surname, then first name");
    EXPECT_EQ(ui.help_requests()[1].popup->pszText, "No cabinet help available.");

    // A cabinet of another host whose file cannot be fetched: reported, nothing shown.
    start_server();
    ASSERT_EQ(login(), 0u);
    // This field names the host that holds the cabinet, and the path is then taken on that host.
    // The login above has to come first, since the file is fetched through the connection.
    cabinet.cab_text2 = "south";
    cabinet.cab_path = "nowhere";
    IuSetCurrentCab(&cabinet);
    // The answer is queued before the call that brings up the message box.
    ui.answer_message_box(IDOK);
    TasShowHelp(owner, "CABHINT_NAME", &info);
    EXPECT_EQ(ui.help_requests().size(), 2u);
    EXPECT_EQ(ui.message_boxes().size(), 1u);

    // A cabinet of another host: its file is fetched from that host, and the fetched copy
    // goes once read.
    std::filesystem::create_directories(root + "/south/hints");
    std::ofstream(root + "/south/hints/CABINFO") << "[Hints]\nNAME=Family name first\n";
    cabinet.cab_path = "hints";
    IuSetCurrentCab(&cabinet);
    // Counts files and folders at any depth below tmp, so a fetched copy left in a subfolder would
    // show up as well.
    const auto files_in_tmp = [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "tmp"))
            ++count;
        return count;
    };
    const std::size_t before = files_in_tmp();
    TasShowHelp(owner, "CABHINT_NAME", &info);
    ASSERT_EQ(ui.help_requests().size(), 3u);
    EXPECT_EQ(ui.help_requests()[2].popup->pszText, "Family name first");
    EXPECT_EQ(files_in_tmp(), before);
    // Still the one box from the failed fetch: the successful one reports nothing.
    EXPECT_EQ(ui.message_boxes().size(), 1u);
}

} // namespace
