// The custom menu: the plug-in and its menu file from a program directory of the test's own,
// the pop-up in a main window's menu, commands calling the plug-in's exports with the
// client's lists, the plug-in of the tests (tests/plugin) recording what it was given.
#include "client/app/trelm/custom_menu.h"
#include "client/app/trelm/program_directory.h"
#include "client/app/trelm/tests/trelm_fixture.h"
#include "client/lib/taswcf/paged_list.h"
#include "testing/program_run.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using namespace win;

// The ids go up in twos because the scroll bar of each list takes the number after its list box:
// 11, 13 and 15.
constexpr int IDC_FOLDERS = 10, IDC_DOCUMENTS = 12, IDC_PAGES = 14;

// The eight pop-ups of the client's full menu, each with one entry.
const char* const menu_titles[] = {"&File", "&Edit", "&View", "&Scan", "&Print", "F&ax", "E&mail", "&Help"};

// Turns a list record into its row text. TasOpenList hands over bare bytes, so they are copied
// into a real IDocument first, and the smaller of the two sizes bounds the copy: a short record
// leaves the remaining fields at their defaults, a long one cannot overrun. All three lists are
// given this function, though open_lists puts elements into the document list alone.
std::string document_text(std::span<const std::byte> record)
{
    IDocument document;
    std::memcpy(&document, record.data(), std::min(record.size(), sizeof document));
    return std::string(document.docid.view());
}

class CustomMenu : public TrelmTest {
protected:
    // Builds the surroundings a load needs: a program directory of the test's own, the plug-in's
    // record file and a main window with eight pop-ups. The tests install the plug-in and the menu
    // file themselves, since which of them exist, and under what name, is what they vary.
    void SetUp() override
    {
        TrelmTest::SetUp();
        custom_menu_reset();
        paged_lists_reset();
        program = dir.path() / "bin";
        fs::create_directories(program);
        set_client_program_directory(program.string());
        // The file is only named here, not created. The variable must be in place before any load,
        // because the plug-in writes "loaded" from its constructor, while the library is being
        // loaded, and writes nothing when the variable is missing.
        record_path = dir.str("record.txt");
        ::setenv("KELORA_MENU_PLUGIN_RECORD", record_path.c_str(), 1);
        ::unsetenv("SPECIAL");
        const HMENU bar = CreateMenu();
        for (const char* title : menu_titles) {
            // With MF_POPUP the id argument of AppendMenu carries the handle of the submenu, hence
            // handle_value(popup) where the entry inside the pop-up has its plain number 200.
            const HMENU popup = CreatePopupMenu();
            AppendMenu(popup, MF_STRING, 200, "entry");
            AppendMenu(bar, MF_POPUP | MF_STRING, handle_value(popup), title);
        }
        // The bar goes in as the window's menu, so GetMenu(main) gives the tests the same bar that
        // loading and unloading change.
        main = CreateWindowEx(0, "Static", "Kelora", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, bar,
            nullptr, nullptr);
    }
    // Undoes SetUp: the resets run again and the environment is cleared, so that neither a loaded
    // menu nor a SPECIAL name set by one test reaches the next. The base class goes last, as it
    // went first in SetUp.
    void TearDown() override
    {
        custom_menu_reset();
        paged_lists_reset();
        client_program_directory_reset();
        ::unsetenv("KELORA_MENU_PLUGIN_RECORD");
        ::unsetenv("SPECIAL");
        TrelmTest::TearDown();
    }

    // Copies the one built plug-in under the name the test wants, such as "sc.so" or "site.so".
    // The folder is a parameter so that a test can also put it where it must not be found.
    void install_plugin(const std::string& name, const fs::path& folder) const
    {
        fs::copy_file(MENU_PLUGIN_FILE, folder / name, fs::copy_options::overwrite_existing);
    }

    void write_menu(const std::string& name, const std::string& text) const { write_file(program / name, text); }

    // The plug-in's lines in the order they were written; it opens the file for appending, so
    // loads and calls add up over the whole test. No file means that no plug-in code has written
    // anything, which counts as an empty record and not as an error.
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> lines;
        if (!fs::exists(record_path))
            return lines;
        std::istringstream in(read_file(record_path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Read from the window afresh at each call, so a test can compare the bar before and after a
    // load. Eight titles mean no custom pop-up, nine mean that one is in.
    std::vector<std::string> bar_titles() const
    {
        std::vector<std::string> titles;
        const HMENU bar = GetMenu(main);
        for (int i = 0; i < GetMenuItemCount(bar); ++i)
            titles.push_back(GetMenuString(bar, static_cast<UINT>(i), MF_BYPOSITION));
        return titles;
    }

    // The custom pop-up's items as "<id> <text>", "-" for a separator.
    std::vector<std::string> popup_items(int position = 6) const
    {
        std::vector<std::string> items;
        // Position 6 holds the custom pop-up only after a load that made one. Without it the same
        // position is the E&mail pop-up and the result would be "200 entry", so tests that expect
        // no pop-up count the titles of the bar instead. A position without a submenu gives an
        // empty result.
        const HMENU popup = GetSubMenu(GetMenu(main), position);
        for (int i = 0; popup && i < GetMenuItemCount(popup); ++i) {
            if (GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR)
                items.push_back("-");
            else
                items.push_back(std::to_string(GetMenuItemID(popup, i)) + " "
                    + GetMenuString(popup, static_cast<UINT>(i), MF_BYPOSITION));
        }
        return items;
    }

    // The texts of the boxes shown since the test began, oldest first. They are not cleared
    // between steps, so a test with several failures looks at the last one.
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRecord& box : ui.message_boxes())
            texts.push_back(box.request.text);
        return texts;
    }

    // The client's three lists over server lists, shown in a window of their own; the
    // documents D1.1 and D2.1, the second one the current row.
    void open_lists()
    {
        // The lists live on the server and are reached through the connection, so the server and
        // the login come before any TasOpenList.
        start_server();
        ASSERT_EQ(login(), 0u);
        const DWORD list_style = WS_VISIBLE | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
        const DialogItemTemplate items[] = {
            {"ListBox", "", IDC_FOLDERS, list_style, 0, 4, 4, 100, 60, 0},
            {"ScrollBar", "", IDC_FOLDERS + 1, WS_VISIBLE | SBS_VERT, 0, 106, 4, 10, 60, 0},
            {"ListBox", "", IDC_DOCUMENTS, list_style, 0, 120, 4, 100, 60, 0},
            {"ScrollBar", "", IDC_DOCUMENTS + 1, WS_VISIBLE | SBS_VERT, 0, 222, 4, 10, 60, 0},
            {"ListBox", "", IDC_PAGES, list_style, 0, 236, 4, 100, 60, 0},
            {"ScrollBar", "", IDC_PAGES + 1, WS_VISIBLE | SBS_VERT, 0, 338, 4, 10, 60, 0},
        };
        DialogTemplate form;
        form.style = WS_CHILD | WS_VISIBLE;
        form.cx = 360;
        form.cy = 70;
        form.items = items;
        // The panel must exist before the lists are opened, because TasOpenList is given the panel
        // and the ids of the list box and scroll bar in it.
        panel = CreateDialogIndirectParam(nullptr, form, main, PanelProc, 0);
        folders = TasOpenList(LIST_FOLDERS, 0, -1, 0, document_text, panel, IDC_FOLDERS, IDC_FOLDERS + 1, 4, 0);
        documents = TasOpenList(LIST_DOCUMENTS, 0, -1, 0, document_text, panel, IDC_DOCUMENTS, IDC_DOCUMENTS + 1, 4, 0);
        pages = TasOpenList(LIST_PAGES, 0, -1, 0, document_text, panel, IDC_PAGES, IDC_PAGES + 1, 4, 0);
        ASSERT_TRUE(folders && documents && pages);
        // The documents go straight into the server's list, past the client's list box. The
        // refresh after the loop is what brings the rows into the box, and without it there would
        // be no second row to select.
        for (const char* id : {"D1", "D2"}) {
            IDocument document;
            document.docid = id;
            document.docseq = 1;
            ASSERT_EQ(api_send(KelGetServerKel(), SvrListAdd, {documents->handle, &document}), 0u);
        }
        TasRefreshList(documents, 0);
        // Rows count from 0, so 1 is D2.1. ReadDocument asks for item -1, the current row, and its
        // recorded line has to name this document and not the first one.
        SendMessage(documents->list_box, LB_SETCURSEL, 1);
    }

    // A nonzero answer to WM_INITDIALOG lets the window system set the default focus; zero for the
    // other messages means they were not handled here.
    static INT_PTR PanelProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

    // Has to give the same text as the plug-in's own arguments function: the window handle, the
    // three server list handles and the settings name, with blanks between them. It reads through
    // the list pointers, so open_lists must have run; a test that passes null lists spells out the
    // -1 values itself.
    std::string arguments() const
    {
        return std::to_string(handle_value(main)) + " " + std::to_string(folders->handle) + " "
            + std::to_string(documents->handle) + " " + std::to_string(pages->handle) + " TRELM.INI";
    }

    fs::path program;
    std::string record_path;
    HWND main = nullptr;
    HWND panel = nullptr;
    PagedList* folders = nullptr;
    PagedList* documents = nullptr;
    PagedList* pages = nullptr;
};

// The part before '=' is the name of an export of the plug-in, the part after it the label shown
// in the menu.
const char* const two_entries = "[Menu]\nMenu=&Site\nFirst=&First entry\nSecond=&Second entry\n";

// Position 6 puts the pop-up before E&mail, which moves on to 7. The second load must return 1
// without doing the work again: still nine titles and a single "loaded" line.
TEST_F(CustomMenu, WithoutSpecialTheProgramDirectorysScAndScpadMakeThePopupAtItsPosition)
{
    install_plugin("sc.so", program);
    write_menu("scpad.ini", two_entries);
    EXPECT_EQ(load_custom_menu(main, 6), 1);
    EXPECT_THAT(bar_titles(), ElementsAre("&File", "&Edit", "&View", "&Scan", "&Print", "F&ax", "&Site", "E&mail", "&Help"));
    EXPECT_THAT(popup_items(), ElementsAre("1001 &First entry", "1002 &Second entry"));
    EXPECT_THAT(recorded(), ElementsAre("loaded"));
    EXPECT_EQ(load_custom_menu(main, 6), 1) << "already loaded";
    EXPECT_EQ(bar_titles().size(), 9u);
    EXPECT_THAT(recorded(), ElementsAre("loaded"));
    EXPECT_THAT(box_texts(), IsEmpty());
}

TEST_F(CustomMenu, APluginOnlyTheLoadersSearchWouldFindIsNotLoaded)
{
    // The loader reads its library path when a program starts: the test runs itself again
    // with a plug-in in its working folder and on its library path, none in the program
    // folder.
    write_menu("scpad.ini", two_entries);
    // This branch runs in the second process, recognised by the variable that the first one sets
    // for it. Both runs have written the menu file by now, so the missing plug-in is the one thing
    // that can make the load fail.
    if (const char* elsewhere = std::getenv("KELORA_MENU_SEARCH_FOLDER")) {
        ASSERT_TRUE(fs::exists(fs::path(elsewhere) / "sc.so"));
        ASSERT_EQ(fs::current_path(), fs::path(elsewhere));
        // The answer must be waiting before the call that shows the box.
        ui.answer_message_box(IDOK);
        EXPECT_EQ(load_custom_menu(main, 6), 0);
        ASSERT_EQ(box_texts().size(), 1u);
        EXPECT_THAT(box_texts()[0], testing::StartsWith("Can't load sc.so\n"));
        EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
        EXPECT_EQ(bar_titles().size(), 8u) << "no pop-up";
        EXPECT_THAT(recorded(), IsEmpty()) << "nothing of the plug-in ran";
        return;
    }
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    install_plugin("sc.so", elsewhere);
    // /proc/self/exe is the running test program, and the filter makes the new process run this
    // test alone. Its last argument makes the folder with the plug-in the working folder, which
    // the other branch checks before it relies on it.
    const ProgramRun run = run_program(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=CustomMenu.APluginOnlyTheLoadersSearchWouldFindIsNotLoaded"},
        {{"LD_LIBRARY_PATH", elsewhere.string()}, {"KELORA_MENU_SEARCH_FOLDER", elsewhere.string()}}, elsewhere.string());
    if (run.code == program_modes_cannot_bind)
        GTEST_SKIP() << "file modes cannot bind root here";
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // The exit code is not enough: a filter that matches no test also ends with 0, but then the
    // line reads "0 tests".
    EXPECT_THAT(run.out, testing::HasSubstr("[  PASSED  ] 1 test."));
}

// Numbers go to entries alone. Separators, comments, empty lines and lines of other sections take
// none, so Hidden leaves no gap and Third, in the second [Menu] section, is 1002. Entries and
// separators before Menu= are dropped, and a second Menu= neither renames the pop-up nor becomes
// an entry.
TEST_F(CustomMenu, MenuFilesGiveTheirEntriesNumbersFrom1001)
{
    install_plugin("sc.so", program);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> items; // empty: no pop-up
        std::string title;
    };
    const Case cases[] = {
        {"comments and separators", "; site menu\n[Menu]\nMenu=&Site\nFirst=One\n;First=Not this\n\nSEPARATOR\nSecond=Two\nSEPARATORS\nThird=Three\n",
            {"1001 One", "-", "1002 Two", "-", "1003 Three"}, "&Site"},
        {"no [Menu] section", "Menu=&Site\nFirst=One\n", {}, ""},
        {"no Menu= line", "[Menu]\nFirst=One\n", {}, ""},
        {"two [Menu] sections", "[Menu]\nMenu=Site\nFirst=One\n[Other]\nSecond=Hidden\n[Menu]\nThird=Three\n",
            {"1001 One", "1002 Three"}, "Site"},
        {"an entry without '='", "[Menu]\nMenu=Site\nJust a label\nSecond=Two\n", {"1001 Just a label", "1002 Two"},
            "Site"},
        {"entries before Menu=", "[Menu]\nFirst=Early\nSEPARATOR\nMenu=Site\nSecond=Two\nMenu=Again\n",
            {"1001 Two"}, "Site"},
        {"labels as written", "[Menu]\nMenu=A=B\nFirst=%s %d=x\r\n", {"1001 %s %d=x"}, "A=B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_menu("scpad.ini", c.text);
        // The result is 1 even when the file gives no pop-up: the library and the file could both
        // be opened, which is all that success means here.
        EXPECT_EQ(load_custom_menu(main, 6), 1);
        if (c.items.empty()) {
            EXPECT_EQ(bar_titles().size(), 8u);
        } else {
            EXPECT_EQ(bar_titles()[6], c.title);
            EXPECT_EQ(popup_items(), c.items);
        }
        // Needed between the cases: a load while the plug-in is loaded returns at once, and the
        // next case would still see the menu of this one.
        unload_custom_menu();
        EXPECT_EQ(bar_titles().size(), 8u) << "unloading takes the pop-up out";
    }
    EXPECT_THAT(box_texts(), IsEmpty());
}

TEST_F(CustomMenu, AnyBytesAreReadInLinesOfAtMost259Characters)
{
    std::string many = "[Menu]\nMenu=Many\n";
    for (int i = 0; i < 5000; ++i)
        many += "E" + std::to_string(i) + "=Entry\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
        int last_command;
        std::string last_label;
    };
    // The explicit length 38 keeps the bytes behind the NUL, which a plain literal would cut off;
    // the rest of that line is lost but the next line still counts. The long line is 38 pieces of
    // 259 characters, 9842 in all, and a last piece of 158, so 39 entries numbered 1001 to 1039.
    const Case cases[] = {
        {"no line end", "[Menu]\nMenu=Site\nFirst=One", 1, 1001, "One"},
        {"a NUL", std::string("[Menu]\nMenu=Site\nFirst=O\0ne\nSecond=Two\n", 38), 2, 1002, "Two"},
        // 10,000 characters: the line's 259-character pieces are lines of their own.
        {"long line", "[Menu]\nMenu=Site\n" + std::string(10000, 'x') + "\n", 39, 1039, std::string(10000 - 38 * 259, 'x')},
        {"thousands of entries", many, 5000, 6000, "Entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading from memory takes the length from the string, so a NUL does not end the file
        // early. The stream is opened for reading, so the const_cast leads to no write, and the
        // test closes it because the reader does not.
        std::FILE* file = fmemopen(const_cast<char*>(c.bytes.data()), c.bytes.size(), "r");
        ASSERT_TRUE(file);
        const CustomMenuFile menu = read_custom_menu(file);
        std::fclose(file);
        ASSERT_EQ(menu.entries.size(), c.entries);
        EXPECT_EQ(menu.entries.back().command, c.last_command);
        EXPECT_EQ(menu.entries.back().label, c.last_label);
    }
    // Commands travel in 16 bits: entries numbered beyond 65535 stay off the pop-up.
    install_plugin("sc.so", program);
    std::string beyond = "[Menu]\nMenu=Many\n";
    for (int i = 0; i < 65000; ++i)
        beyond += "x\n";
    write_menu("scpad.ini", beyond);
    ASSERT_EQ(load_custom_menu(main, 6), 1);
    const HMENU popup = GetSubMenu(GetMenu(main), 6);
    // 65000 lines would be numbered 1001 to 66000. Those up to 65535 stay, which is 65535 - 1000 =
    // 64535 items, the last of them with the highest number that fits.
    ASSERT_EQ(GetMenuItemCount(popup), 0xFFFF - 1000);
    EXPECT_EQ(GetMenuItemID(popup, GetMenuItemCount(popup) - 1), 0xFFFFu);
}

// The separator takes no number, so the entries are First 1001, Second 1002, Missing 1003 and
// ReadDocument 1004. A name without an export and a number without an entry both return 1 and
// leave no line in the record.
TEST_F(CustomMenu, CommandsCallTheirEntrysExportWithTheListsReadingTheFileAgainEachTime)
{
    open_lists();
    install_plugin("sc.so", program);
    write_menu("scpad.ini", "[Menu]\nMenu=Site\nFirst=One\nSEPARATOR\nSecond=Two\nMissing=Three\nReadDocument=Four\n");
    ASSERT_EQ(load_custom_menu(main, 6), 1);
    EXPECT_EQ(run_custom_menu_command(main, 1002, folders, documents, pages), 1);
    EXPECT_EQ(run_custom_menu_command(main, 1001, folders, documents, pages), 1);
    EXPECT_EQ(run_custom_menu_command(main, 1003, folders, documents, pages), 1) << "no such export";
    EXPECT_EQ(run_custom_menu_command(main, 1004, folders, documents, pages), 1);
    EXPECT_EQ(run_custom_menu_command(main, 1005, folders, documents, pages), 1) << "no such entry";
    // The lines of two entries swapped: 1002 now calls the other export, with no new load.
    write_menu("scpad.ini", "[Menu]\nMenu=Site\nSecond=Two\nSEPARATOR\nFirst=One\n");
    EXPECT_EQ(run_custom_menu_command(main, 1002, folders, documents, pages), 1);
    // "loaded" stands there once, so all the calls went to the same library. The last line is the
    // second call of 1002, which reaches First after the swap.
    EXPECT_THAT(recorded(),
        ElementsAre("loaded", "Second " + arguments(), "First " + arguments(), "ReadDocument 1 D2.1",
            "First " + arguments()));

    // Each command opens the menu file again, so removing it makes the next one fail with 0 and a
    // box, although the plug-in is still loaded. The record keeps its five lines: no export was
    // called.
    fs::remove(program / "scpad.ini");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run_custom_menu_command(main, 1001, folders, documents, pages), 0);
    EXPECT_THAT(box_texts(), ElementsAre("Can't open " + (program / "scpad.ini").string()));
    EXPECT_EQ(ui.message_boxes()[0].request.owner, main);
    EXPECT_EQ(recorded().size(), 5u);
}

// One SPECIAL name chooses both files, site.so and site.ini. The scpad.ini beside them is a decoy:
// had it been read, the title would be Default.
TEST_F(CustomMenu, SpecialNamesThePluginAndItsMenuFileButNoOtherFolder)
{
    install_plugin("site.so", program);
    write_menu("site.ini", "[Menu]\nMenu=Site\nFirst=One\n");
    write_menu("scpad.ini", "[Menu]\nMenu=Default\nSecond=Two\n");
    zun_putenv("SPECIAL=site");
    EXPECT_EQ(load_custom_menu(main, 6), 1);
    EXPECT_EQ(bar_titles()[6], "Site");
    // Null lists are passed on as null, and the plug-in records -1 for each.
    EXPECT_EQ(run_custom_menu_command(main, 1001, nullptr, nullptr, nullptr), 1);
    EXPECT_THAT(recorded(), ElementsAre("loaded", "First " + std::to_string(handle_value(main)) + " -1 -1 -1 TRELM.INI"));
    // Without this the next load would return 1 at once and not notice that the menu file is gone.
    unload_custom_menu();

    // A menu file that cannot be opened: the library stays loaded.
    fs::remove(program / "site.ini");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(load_custom_menu(main, 6), 0);
    EXPECT_THAT(box_texts(), ElementsAre("Can't open " + (program / "site.ini").string()));
    // The file is still missing and no new box is answered: 1 comes back because the failed load
    // above left the library in place, and a load with the library in place does nothing more.
    EXPECT_EQ(load_custom_menu(main, 6), 1) << "the library stayed";
    unload_custom_menu();

    // A name with a slash or a backslash in it is refused, whether it leads up, down or is a
    // single odd file name on this platform. The box gives the name as it was set, with ".so"
    // added, and the bar stays as it was.
    for (const char* outside : {"../x", "sub/site", "a\\b"}) {
        SCOPED_TRACE(outside);
        zun_putenv(std::string("SPECIAL=") + outside);
        ui.answer_message_box(IDOK);
        EXPECT_EQ(load_custom_menu(main, 6), 0);
        EXPECT_THAT(box_texts().back(), testing::StartsWith(std::string("Can't load ") + outside + ".so\n"));
        EXPECT_EQ(bar_titles().size(), 8u);
    }
}

TEST_F(CustomMenu, UnloadingTwiceIsSafeAndLoadingAgainMakesAFreshPluginAndPopup)
{
    install_plugin("sc.so", program);
    write_menu("scpad.ini", two_entries);
    ASSERT_EQ(load_custom_menu(main, 6), 1);
    unload_custom_menu();
    unload_custom_menu();
    EXPECT_EQ(bar_titles().size(), 8u);
    // The result is 1 here too, so it cannot show whether anything ran. The record checked at the
    // end does: it holds no "First" line.
    EXPECT_EQ(run_custom_menu_command(main, 1001, nullptr, nullptr, nullptr), 1) << "nothing loaded: nothing runs";
    ASSERT_EQ(load_custom_menu(main, 6), 1);
    EXPECT_THAT(popup_items(), ElementsAre("1001 &First entry", "1002 &Second entry"));
    // The constructor runs when the library is brought into the process, so a second "loaded"
    // shows that unloading had really let it go.
    EXPECT_THAT(recorded(), ElementsAre("loaded", "loaded")) << "the library was loaded again";
}

} // namespace
