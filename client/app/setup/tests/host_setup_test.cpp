// TrelmSetup run in-process through the window layer's driver on a product root of the test's
// own, whose kel/bin and fax/bin hold links to the built schemewiden, faxdial and faxhookreg,
// with the common and the user's settings folders and the Windows folder in the test's
// folder.
#include "client/app/setup/host_setup.h"
#include "client/app/setup/host_setup_ids.h"

#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/qt/qt_view.h"
#include "testing/file_modes.h"
#include "testing/temp_dir.h"
#include "trelm_setup.rc.h"

#include <QImage>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace win;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// The scheme data file of the earlier layout: 870 bytes with the version word first.
std::string earlier_scheme(int version)
{
    std::string scheme(870, '\0');
    scheme[0] = static_cast<char>(version);
    // Fills the start of the first id, which follows the 2-byte version word. The other fields
    // stay zero.
    scheme.replace(2, 4, "FOL1");
    return scheme;
}

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text can't make the loop endless.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Each test gets a product root of its own, and the members point the settings and Windows folders
// into the temporary folder, so that nothing of the real workstation is read or changed.
class HostSetup : public testing::Test {
protected:
    HostSetup()
        : common_("XDG_CONFIG_DIRS", dir.str("common").c_str())
        , user_("XDG_CONFIG_HOME", dir.str("user").c_str())
        , windows_("WINDIR", dir.str("windows").c_str())
        , fax_("FAX", nullptr)
    {
        // Runs after the members have set the variables, so folders and files remembered from an
        // earlier test are dropped and looked up again in this test's folders.
        env_overlay_reset();
        profile_folders_reset();
        ini_file_reset();
        root = dir.path() / "root";
        make_root(root);
    }
    ~HostSetup() override
    {
        // The body of a destructor runs before its members are destroyed, so the state is dropped
        // while the temporary folder and its variables are still in place.
        profile_folders_reset();
        ini_file_reset();
    }

    // Static and given its place, so tests can lay out further roots with blanks, quotes or points
    // in their names.
    static void make_root(const fs::path& at)
    {
        for (const char* folder : {"kel/bin", "kel/system", "omra/rpt", "omra/schemes", "fax/bin"})
            fs::create_directories(at / folder);
        // Each delivered file holds its own name, so a copy in kel/bin can be told from a file the
        // site had there and from the other three.
        for (const char* name : {"trelmchw.chw", "trelmchn.chn", "trelmbase.chn", "trelmbase.chw"})
            write_file(at / "kel" / "system" / name, std::string("delivered ") + name);
        // Links let the built programs run under the paths that the setup puts together from the
        // root.
        fs::create_symlink(SCHEMEWIDEN_PATH, at / "kel" / "bin" / "schemewiden");
        fs::create_symlink(FAXDIAL_PATH, at / "fax" / "bin" / "faxdial");
        fs::create_symlink(FAXHOOKREG_PATH, at / "fax" / "bin" / "faxhookreg");
    }

    // The setup as started from root/kel/bin with the arguments.
    int run_setup(const std::vector<std::string>& arguments, const std::string& program = {})
    {
        run = HostSetupRun {};
        // No file of this name is made in kel/bin: the setup just cuts the path to find its root.
        run.program_path = program.empty() ? (root / "kel" / "bin" / "TrelmSetup").string() : program;
        const int code = trelm_setup_main(&trelm_setup_resources, arguments, run);
        // Lets setting() read the file as it now is on disk, not as the ini layer of this process
        // may still hold it.
        ini_file_reset();
        return code;
    }

    // The dialog's steps: the host typed and OK.
    void enter_host(const std::string& host)
    {
        // Queued before run_setup, because the dialog runs inside that call and doesn't return
        // until a step has closed it.
        ui.then([this, host] {
            ui.type(ui.dialog("DIALOG_HOST"), IDC_HOST_NAME, host);
            ui.click(ui.dialog("DIALOG_HOST"), IDOK);
        });
    }

    fs::path settings(const std::string& name = "trelm.ini") const
    {
        return fs::path(KelGetINIPath(ini_level::common).value_or("")) / name;
    }

    std::string setting(const char* section, const char* key, const std::string& name = "trelm.ini") const
    {
        std::string value;
        // The default tells a missing key from one that was written with an empty value, such as
        // the title of a run without -title.
        ini_get_string(section, key, "(none)", value, 1024, settings(name).string());
        return value;
    }

    // The records pile up over the whole test, so later checks see the boxes of earlier runs as
    // well.
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRecord& box : ui.message_boxes())
            texts.push_back(box.request.text);
        return texts;
    }

    // Has to stay ahead of the four variables, whose values are built from its path.
    TempDir dir;
    ScopedProcessEnv common_;
    ScopedProcessEnv user_;
    ScopedProcessEnv windows_;
    ScopedProcessEnv fax_;
    TestDriver ui;
    fs::path root;
    HostSetupRun run;
};

TEST_F(HostSetup, WritesTheSettingsFileForTheRootAboveItsProgram)
{
    // Keys an earlier setup or the site left, in the sections' order of the table.
    fs::create_directories(settings().parent_path());
    // LANG, KELSVR_PORT, CD, SPECIAL, NoShowWinPrinters and UseWinPrinter are the keys the setup
    // takes out; a survivor would show in the comparison with the whole file.
    write_file(settings(),
        "[Trelm]\r\nUseWinPrinter=1\r\n[Environment]\r\nLANG=de\r\nKELSVR_PORT=4000\r\nCD=E:\r\nSPECIAL=site\r\n"
        "[Resources]\r\nNoShowWinPrinters=1\r\n");
    enter_host("north");
    EXPECT_EQ(run_setup({}), setup_done);
    // The temporary root differs from run to run, so it is replaced by a fixed mark before the
    // comparison.
    EXPECT_EQ(replaced(read_file(settings()), root.string(), "@ROOT@"),
        read_file(fs::path(KELORA_FIXTURES) / "trelm.ini"));
    EXPECT_THAT(box_texts(), IsEmpty());

    // Another settings file: its own log.
    enter_host("north");
    EXPECT_EQ(run_setup({"duverodad.ini"}), setup_done);
    EXPECT_EQ(setting("Environment", "LOGFILE", "duverodad.ini"), (root / "omra" / "rpt" / "duverodad.log").string());
    EXPECT_EQ(setting("Environment", "INIFILE", "duverodad.ini"), "duverodad.ini");
}

TEST_F(HostSetup, PathNamesTheRootAndASecondRunOffersTheHostGivenFirst)
{
    const fs::path spaced = dir.path() / "top" / "a b" / "root";
    make_root(spaced);
    enter_host("north");
    // The separator at the end of -path has to be dropped, or the paths below would hold
    // "root//omra".
    EXPECT_EQ(run_setup({"-title", "Kelora North", "-path", spaced.string() + "/", "-edition", "E2"}), setup_done);
    EXPECT_EQ(setting("Environment", "OMRA"), (spaced / "omra").string());
    EXPECT_EQ(setting("Help", "Path"), (spaced / "kel" / "bin").string());
    EXPECT_EQ(setting("Trelm", "Title"), "Kelora North");
    EXPECT_EQ(setting("Trelm", "Edition"), "E2");

    std::string shown;
    ui.then([&] {
        shown = ui.text(ui.dialog("DIALOG_HOST"), IDC_HOST_NAME);
        // Seven characters more than the field takes, so the stored host shows where the entry was
        // cut.
        ui.type(ui.dialog("DIALOG_HOST"), IDC_HOST_NAME, std::string(70, 'h'));
        ui.click(ui.dialog("DIALOG_HOST"), IDOK);
    });
    // Without -title or -edition, so this run also shows what happens to values the first one
    // wrote.
    EXPECT_EQ(run_setup({"-path", spaced.string()}), setup_done);
    EXPECT_EQ(shown, "north");
    EXPECT_EQ(setting("Environment", "KELBASE_HOST"), std::string(63, 'h')) << "the field takes 63 characters";
    EXPECT_EQ(setting("Trelm", "Title"), "") << "a run without -title writes it empty";

    // A settings file without an extension under a root with a point in its folders.
    const fs::path dotted = dir.path() / "v1.2" / "root";
    make_root(dotted);
    enter_host("north");
    EXPECT_EQ(run_setup({"-path", dotted.string(), "site"}), setup_done);
    EXPECT_EQ(setting("Environment", "LOGFILE", "site"), (dotted / "omra" / "rpt" / "site.log").string());
}

TEST_F(HostSetup, AnEmptyHostIsRefusedAndClosingTheDialogWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"close box", [&] { ui.close(ui.dialog("DIALOG_HOST")); }},
        {"Esc", [&] { ui.key(VK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The boxes of the previous case are still on record, so each case counts from here.
        const std::size_t before = ui.message_boxes().size();
        ui.then([&] {
            // Queued before the click: OK on an empty field opens the warning, and the click
            // doesn't get past it until it is answered.
            ui.answer_message_box(IDOK);
            ui.click(ui.dialog("DIALOG_HOST"), IDOK);
        });
        // This step can find the dialog only because the refusal did not end it.
        ui.then([&] {
            ASSERT_EQ(ui.message_boxes().size(), before + 1);
            EXPECT_EQ(ui.message_boxes().back().request.text, "A hostname is required.");
            EXPECT_EQ(ui.message_boxes().back().request.owner, ui.dialog("DIALOG_HOST")) << "the dialog stays";
            c.close();
        });
        EXPECT_EQ(run_setup({}), setup_done);
        EXPECT_FALSE(fs::exists(settings()));
        // A setup that gets past the dialog copies this file, so its absence shows that cancelling
        // ended the run before that step.
        EXPECT_FALSE(fs::exists(root / "kel" / "bin" / "trelmbase.chn")) << "the setup ended there";
    }
}

TEST_F(HostSetup, InstallRegistersTheRoutingExtensionAndMakesThePhoneBook)
{
    // A root whose name holds blanks, quotes and ';' reaches each program as one word; a
    // shell would have run the command inside it.
    const fs::path odd = dir.path() / "r'o \"o;touch hacked;t" / "root";
    make_root(odd);
    enter_host("north");
    // The settings file's name holds a blank as well, and it too must reach faxdial as one word.
    EXPECT_EQ(run_setup({"-install", "-path", odd.string(), "my trelm.ini"}), setup_done);
    ASSERT_TRUE(run.registration.running());
    // The setup doesn't wait for faxhookreg, so the test has to before it looks at what the
    // program wrote.
    EXPECT_EQ(run.registration.wait().code, 0);
    std::string routing;
    ini_get_string("Routing", "faxinbox", "", routing, 64, (odd / "fax" / "fax.ini").string());
    EXPECT_EQ(routing, "FaxRouteMethod1");
    EXPECT_TRUE(fs::exists(odd / "fax" / "phonebook" / "phonebook.txt"));
    EXPECT_THAT(box_texts(), IsEmpty());
    EXPECT_FALSE(fs::exists(fs::current_path() / "hacked")) << "nothing else ran";

    // faxdial that cannot make the book: its exit code in the box, the setup ends.
    fs::remove_all(root / "fax" / "phonebook");
    // A plain file where the phone book's folder belongs makes faxdial fail even for root, whom
    // file modes would not stop.
    write_file(root / "fax" / "phonebook", "in the way");
    enter_host("north");
    // Meant for the stop box that follows the dialog; answers and steps are used up in the order
    // they were queued.
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run_setup({"-install"}), setup_failed);
    // Ended before the test is, so that the program isn't still at work in the root while the
    // temporary folder is removed.
    run.registration.wait();
    // 1280 is more than the 255 a plain exit status can hold: the box shows the code as the
    // launcher reads it, unchanged.
    EXPECT_THAT(box_texts(), ElementsAre("Unable to create/upgrade PHB tables! (1280)"));
    EXPECT_EQ(ui.message_boxes()[0].request.type & MB_ICONSTOP, MB_ICONSTOP);
}

TEST_F(HostSetup, DataFilesAreCopiedWhenMissingAndTheBaseFilesAlways)
{
    const fs::path bin = root / "kel" / "bin";
    // Two files are in place beforehand, one from each group: this one must survive the setup,
    // while the base file below must be replaced. The other two are missing and have to be copied.
    write_file(bin / "trelmchw.chw", "the site's own");
    write_file(bin / "trelmbase.chn", "old");
    enter_host("north");
    EXPECT_EQ(run_setup({}), setup_done);
    EXPECT_EQ(read_file(bin / "trelmchw.chw"), "the site's own");
    EXPECT_EQ(read_file(bin / "trelmchn.chn"), "delivered trelmchn.chn");
    EXPECT_EQ(read_file(bin / "trelmbase.chn"), "delivered trelmbase.chn");
    EXPECT_EQ(read_file(bin / "trelmbase.chw"), "delivered trelmbase.chw");

    // A data file missing from both folders ends the setup.
    fs::remove(bin / "trelmchn.chn");
    fs::remove(root / "kel" / "system" / "trelmchn.chn");
    enter_host("north");
    ui.answer_message_box(IDOK);
    // trelmchw.chw is still in kel/bin, so the loop passes over it and fails at the second name.
    EXPECT_EQ(run_setup({}), setup_failed);
    EXPECT_THAT(box_texts(), ElementsAre("Could not copy trelmchn.chn"));
    // The copy gives up before it opens its target, so no empty file is left that a later setup
    // would take for a delivered one.
    EXPECT_FALSE(fs::exists(bin / "trelmchn.chn"));
}

TEST_F(HostSetup, SchemesOfTheEarlierLayoutAreWidened)
{
    const fs::path schemes = root / "omra" / "schemes";
    write_file(schemes / "srch0001", earlier_scheme(2));
    enter_host("north");
    EXPECT_EQ(run_setup({}), setup_done);
    // 870 bytes plus 241 for each of the two ids.
    EXPECT_EQ(fs::file_size(schemes / "srch0001"), 1352u);

    // srch0001 is wide by now and is passed over, so the failure comes from this file, whose
    // version word is 3 instead of 2.
    write_file(schemes / "srch0002", earlier_scheme(3));
    enter_host("north");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run_setup({}), setup_failed);
    EXPECT_THAT(box_texts(), ElementsAre("Unable to update shceme files! (1)"));

    // The file of version 3 is still there, but without the program nobody meets it: the setup is
    // done and the count stays at the one earlier box.
    fs::remove(root / "kel" / "bin" / "schemewiden");
    enter_host("north");
    EXPECT_EQ(run_setup({}), setup_done);
    EXPECT_EQ(box_texts().size(), 1u);
}

TEST_F(HostSetup, RefusalsAndFailuresWriteNothingOrSayWhatWasNotWritten)
{
    // No root two folders above the program: done at once, no dialog (with no step left, a
    // dialog would fail the test).
    EXPECT_EQ(run_setup({}, "kel/TrelmSetup"), setup_done);
    // Arguments beyond the limits.
    std::vector<std::string> many(64, "x.ini");
    // One answer for each of the two refused runs below. No dialog step is queued, as a refusal
    // comes before the dialog.
    ui.answer_message_box(IDOK);
    ui.answer_message_box(IDOK);
    // 64 arguments are one more than the limit, and so are the 254 characters of the next run;
    // ArgumentsAreReadByTheirBeginning has the longest accepted ones.
    EXPECT_EQ(run_setup(many), setup_not_written);
    EXPECT_EQ(run_setup({std::string(254, 'n')}), setup_not_written);
    EXPECT_THAT(box_texts(), ElementsAre("Too many arguments: at most 63 are taken.",
                                 "An argument is longer than 253 characters."));
    // Not even the folder exists, since write_settings makes it and a refused run never gets
    // there.
    EXPECT_FALSE(fs::exists(settings().parent_path()));

    // A value with a line break is refused by the settings layer: nothing after it is written.
    enter_host("north");
    ui.answer_message_box(IDOK);
    EXPECT_EQ(run_setup({"-title", "North\r\n[Environment]\r\nSPECIAL=x"}), setup_not_written);
    EXPECT_EQ(box_texts().back(), "Could not write to trelm.ini file.");
    EXPECT_EQ(setting("Environment", "SPECIAL"), "(none)");
    // The title is the first value written; once it is refused, the chained writes after it are
    // skipped, OMRA among them.
    EXPECT_EQ(setting("Environment", "OMRA"), "(none)");
    // The run before has made the folders in there. They must be gone, or the setup would find
    // them and not have to make them in the read-only folder.
    fs::remove_all(dir.path() / "common");

    // A common settings folder that cannot be written.
    FileModesBind binding;
    if (!binding.binds())
        GTEST_SKIP() << "file modes cannot bind root here";
    fs::create_directories(dir.path() / "common");
    fs::permissions(dir.path() / "common", fs::perms::owner_read | fs::perms::owner_exec);
    ui.then([&] {
        ui.type(ui.dialog("DIALOG_HOST"), IDC_HOST_NAME, "north");
        // Queued before OK is clicked, because the warning about the settings file follows as soon
        // as the dialog has closed.
        ui.answer_message_box(IDOK);
        ui.click(ui.dialog("DIALOG_HOST"), IDOK);
    });
    const int code = run_setup({});
    // Given back at once, so that the temporary folder can be removed whatever the checks below
    // say.
    fs::permissions(dir.path() / "common", fs::perms::owner_all);
    EXPECT_EQ(code, setup_not_written);
    EXPECT_EQ(box_texts().back(), "Could not write to trelm.ini file.");
}

TEST_F(HostSetup, OnlyTheOldAppletFileOfTheWindowsFolderIsRemoved)
{
    // The folder that the fixture's WINDIR names.
    const fs::path windows = dir.path() / "windows";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // A regular file with the applet's name: following either kind of link would reach it, so its
    // survival is what the two link cases check.
    write_file(elsewhere / "pixmdllc.cpl", "not ours");
    struct Case {
        const char* name;
        // Lays out the Windows folder. The link cases clear it first, as the cases share one
        // folder and would otherwise find what the case before left.
        std::function<void()> lay_out;
        bool applet_gone;
    };
    const Case cases[] = {
        {"the applet", [&] {
             fs::create_directories(windows / "system");
             write_file(windows / "system" / "pixmdllc.cpl", "applet");
             write_file(windows / "system" / "other.cpl", "stays");
         }, true},
        {"system a link leading out", [&] {
             fs::remove_all(windows);
             fs::create_directories(windows);
             // The name and the file type would both match behind this link; what protects the
             // file is that the path leads out of the Windows folder.
             fs::create_directory_symlink(elsewhere, windows / "system");
         }, false},
        {"the applet a link", [&] {
             fs::remove_all(windows);
             fs::create_directories(windows / "system");
             // Here the folder is genuine and the entry itself is the link, so the check for a
             // regular file decides.
             fs::create_symlink(elsewhere / "pixmdllc.cpl", windows / "system" / "pixmdllc.cpl");
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.lay_out();
        // Cancelling is enough, since the applet is dealt with before the dialog opens.
        ui.then([&] { ui.key(VK_ESCAPE); });
        EXPECT_EQ(run_setup({}), setup_done);
        EXPECT_EQ(read_file(elsewhere / "pixmdllc.cpl"), "not ours");
        if (c.applet_gone) {
            EXPECT_FALSE(fs::exists(windows / "system" / "pixmdllc.cpl"));
            EXPECT_EQ(read_file(windows / "system" / "other.cpl"), "stays");
        } else {
            // Each link case makes one of the two links, so whichever it made must still stand.
            EXPECT_TRUE(fs::is_symlink(windows / "system") || fs::is_symlink(windows / "system" / "pixmdllc.cpl"));
        }
    }
}

TEST_F(HostSetup, ArgumentsAreReadByTheirBeginning)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string edition, title, settings;
        bool install;
        // nullopt stands for no -path at all, an empty text for "-path /": the first makes the
        // setup look at its own path, the second doesn't.
        std::optional<std::string> root;
    };
    // In the second row -installed takes no value, so -paths right after it is still read as an
    // option, and the later of the two file names wins. A value option at the end, as in "-title"
    // alone, leaves its field at the default.
    const Case cases[] = {
        {{}, "", "", "trelm.ini", false, std::nullopt},
        {{"-editions", "E1", "-titled", "T", "-installed", "-paths", "/r/", "a.ini", "b.ini"}, "E1", "T", "b.ini", true,
            "/r"},
        {{"-path", "/"}, "", "", "trelm.ini", false, ""},
        {{"-title"}, "", "", "trelm.ini", false, std::nullopt},
        {{"-path", "-install"}, "", "", "trelm.ini", false, "-install"},
        {{"x.ini", "-edition"}, "", "", "x.ini", false, std::nullopt},
        {{"x.ini", ""}, "", "", "x.ini", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const SetupArguments parsed = parse_setup_arguments(c.arguments);
        EXPECT_EQ(parsed.refusal, "");
        EXPECT_EQ(parsed.edition, c.edition);
        EXPECT_EQ(parsed.title, c.title);
        EXPECT_EQ(parsed.settings_file, c.settings);
        EXPECT_EQ(parsed.install, c.install);
        EXPECT_EQ(parsed.root, c.root);
    }
    // Both limits are inclusive: exactly 63 arguments and exactly 253 characters pass.
    EXPECT_EQ(parse_setup_arguments(std::vector<std::string>(63, "a")).refusal, "");
    EXPECT_EQ(parse_setup_arguments({std::string(253, 'a')}).refusal, "");
    EXPECT_EQ(product_root_of("/opt/k/kel/bin/TrelmSetup"), "/opt/k");
    EXPECT_EQ(product_root_of("kel/bin/TrelmSetup"), std::nullopt);
}

// How many pixels of the picture inside the rectangle are dark.
int dark_pixels(const QImage& picture, const RECT& inside)
{
    // The right column and the bottom row lie outside the rectangle, as in any Win32 RECT. Dark
    // means a grey value below 100 on the scale of 0 to 255.
    int count = 0;
    for (int y = inside.top; y < inside.bottom; ++y)
        for (int x = inside.left; x < inside.right; ++x)
            if (qGray(picture.pixel(x, y)) < 100)
                ++count;
    return count;
}

TEST_F(HostSetup, PictureOfTheDialogShowsItsCaptionTextsAndAWhiteField)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt chooses its platform when the application object is made, so the variable has to be set
    // before this. The offscreen platform needs no display.
    ASSERT_TRUE(ensure_widget_application());
    QtView view(&ui);
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/app/setup/host_setup.png";
    // Takes away the picture of an earlier run, so that a screenshot that was not written fails
    // the check below and the old picture can't pass in its place.
    fs::remove(path);
    ui.then([&] {
        const HWND dialog = ui.dialog("DIALOG_HOST");
        view.sync();
        ui.screenshot(dialog, path);
        const QImage picture(QString::fromStdString(path));
        ASSERT_FALSE(picture.isNull());
        RECT frame;
        GetWindowRect(dialog, &frame);
        // Window rectangles are in screen coordinates, while the picture begins at the dialog's
        // own corner. With a frame at 100 and a control at 130, the control starts at column 30 of
        // the picture.
        const auto in_picture = [&](int id) {
            RECT rect;
            GetWindowRect(GetDlgItem(dialog, id), &rect);
            return RECT {rect.left - frame.left, rect.top - frame.top, rect.right - frame.left, rect.bottom - frame.top};
        };
        EXPECT_GT(dark_pixels(picture, in_picture(IDC_HOST_PROMPT)), 100);
        EXPECT_GT(dark_pixels(picture, in_picture(IDC_HOST_NOTE)), 100);
        RECT field = in_picture(IDC_HOST_NAME);
        // The mask drops the alpha byte. No host is stored in this test, so the field is empty and
        // no letter can lie at its centre.
        EXPECT_EQ(picture.pixel((field.left + field.right) / 2, (field.top + field.bottom) / 2) & 0xFFFFFF, 0xFFFFFFu);
        // The caption bar: light text on the dark bar.
        POINT client {0, 0};
        // The client area's origin on the screen marks the lower end of the caption bar; the rows
        // between the frame's top and it are the ones scanned, less a few pixels of border.
        ClientToScreen(dialog, &client);
        int light = 0;
        for (int x = 4; x < frame.right - frame.left - 4; ++x)
            for (int y = 4; y < client.y - frame.top - 2; ++y)
                light += qGray(picture.pixel(x, y)) > 200;
        EXPECT_GT(light, 30) << "the caption's text";
        // Closes the dialog, without which run_setup below would not return.
        ui.key(VK_ESCAPE);
    });
    EXPECT_EQ(run_setup({}), setup_done);
}

} // namespace
