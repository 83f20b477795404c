// schemewiden run as a program on a temporary OMRA named by a settings file.
#include "base/env_overlay.h"
#include "client/lib/taswcf/schemes.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with standard output. The usage goes there both when the arguments are
// refused (exit code 1) and when -? asks for it (exit code 0).
const char* const usage_text = "    -f [ Initial file for the product]\n"
                               "\n"
                               "Example:\n"
                               "    schemewiden -f trelm.ini\n"
                               "    schemewiden -f duverodad.ini\n"
                               "    schemewiden -f trelmviewerqk.ini\n"
                               "\n";

// The same name under "earlier" and "current" is one scheme in both layouts, so a test puts the
// one in the folder and expects the other after the run.
std::string fixture(const std::string& layout, const std::string& name)
{
    return read_file(fs::path(KELORA_FIXTURES) / layout / name);
}

// Name -> bytes of every entry of a folder ("-> target" for a link).
std::map<std::string, std::string> contents_of(const fs::path& folder)
{
    // The map sorts by name, so two snapshots of an unchanged folder compare equal in whatever
    // order the directory gives its entries.
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The link check comes first because reading the entry would follow the link: a link
        // replaced by a copy of its target would then look unchanged.
        found[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : read_file(entry.path());
    }
    return found;
}

class SchemeWiden : public ::testing::Test {
protected:
    // Writes the settings file outside the profile folder, so tests pass its full path; a bare
    // file name is tried in ArgumentsAndSettings.
    void SetUp() override
    {
        fs::create_directories(schemes);
        fs::create_directories(profile);
        settings_path = dir.str("settings.ini");
        write_file(settings_path, "[Environment]\nOMRA=" + omra.string() + "\n");
    }
    // One test sets OMRA in this process and opens schemes here; both states are dropped so that
    // the next test doesn't inherit a deleted folder.
    void TearDown() override
    {
        env_overlay_reset();
        schemes_reset();
    }

    void put(const std::string& name, const std::string& bytes) { write_file(schemes / name, bytes); }
    std::string scheme(const std::string& name) const { return read_file(schemes / name); }
    std::string path_of(const std::string& name) const { return (schemes / name).string(); }

    // Runs the built program in the test folder with its user and common profile folders
    // there and OMRA unset.
    ProgramRun run(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv {SCHEMEWIDEN_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // With OMRA taken out of the child's environment, the folder to walk has to come from the
        // settings file and not from the shell that started the tests.
        return run_program(argv,
            {{"OMRA", std::nullopt}, {"XDG_CONFIG_HOME", dir.str("config")}, {"XDG_CONFIG_DIRS", dir.str("common")}},
            dir.str());
    }

    // Must stay the first member: omra, schemes and profile are built from it, and members are
    // initialised in the order of their declaration.
    TempDir dir;
    fs::path omra = dir.path() / "omra";
    fs::path schemes = omra / "schemes";
    // Lies under the folder that run() passes as XDG_CONFIG_HOME; a settings file named without a
    // folder is found here.
    fs::path profile = dir.path() / "config" / "ZUN" / "KELORA" / "4.93.0";
    std::string settings_path;
};

TEST_F(SchemeWiden, WidensEarlierSearchSchemesOnlyAndOnlyOnce)
{
    put("srch0001", fixture("earlier", "srch0001"));
    put("srch0002", fixture("earlier", "srch0002"));
    // Already 1352 bytes long, so the run has to leave it byte for byte as it is.
    put("srch0003", fixture("current", "srch0001"));
    // 870 bytes each, but not search scheme data files: another prefix, another name, a link.
    put("notes.txt", fixture("earlier", "srch0001"));
    put("xfld0001", fixture("earlier", "srch0001"));
    write_file(dir.path() / "elsewhere", fixture("earlier", "srch0002"));
    // The link's name and its target's layout would both qualify; being a link is what keeps it
    // out of the conversion.
    fs::create_symlink(dir.path() / "elsewhere", schemes / "srch0004");

    const ProgramRun first = run({"-f", settings_path});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(scheme("srch0001"), fixture("current", "srch0001"));
    EXPECT_EQ(scheme("srch0002"), fixture("current", "srch0002"));
    EXPECT_EQ(scheme("srch0003"), fixture("current", "srch0001"));
    EXPECT_EQ(scheme("notes.txt"), fixture("earlier", "srch0001"));
    EXPECT_EQ(scheme("xfld0001"), fixture("earlier", "srch0001"));
    EXPECT_TRUE(fs::is_symlink(schemes / "srch0004"));
    EXPECT_EQ(read_file(dir.path() / "elsewhere"), fixture("earlier", "srch0002"));
    // Six entries were put there: srch0001 to srch0004, notes.txt and xfld0001. A seventh would be
    // a leftover of the rewriting.
    const auto converted = contents_of(schemes);
    EXPECT_EQ(converted.size(), 6u) << "no temporary file stays behind";

    // The converted files no longer have 870 bytes, so a repeated run, as after each further
    // installation, must change nothing.
    const ProgramRun second = run({"-f", settings_path});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(contents_of(schemes), converted);
}

// The search dialog's scheme reader finds every field of the earlier file where the current
// layout has it: the ids begin with their 15 earlier bytes, zero-filled after them.
TEST_F(SchemeWiden, WidenedSchemeOpensInTheSearchDialogsLayout)
{
    // The fields with the 2-byte version word make up the whole file: 2 + 868 = 870 bytes here and
    // 2 + 1350 = 1352 below. The difference of 482 is the two ids, each 241 bytes wider.
    constexpr std::array<std::size_t, 22> earlier_widths
        = {15, 4, 4, 81, 15, 4, 4, 81, 81, 81, 81, 81, 81, 81, 81, 81, 2, 2, 2, 2, 2, 2};
    constexpr std::array<std::size_t, 22> current_widths
        = {256, 4, 4, 81, 256, 4, 4, 81, 81, 81, 81, 81, 81, 81, 81, 81, 2, 2, 2, 2, 2, 2};
    put("srch0001", fixture("earlier", "srch0001"));
    put("srch0002", fixture("earlier", "srch0002"));
    // The index gives each scheme name the number of its data file: March=1 leads to srch0001,
    // All=2 to srch0002.
    put("srch_idx", "March=1\r\nAll=2\r\n");
    ASSERT_EQ(run({"-f", settings_path}).code, 0);

    // The scheme reader runs in this process, which has not read the settings file, so OMRA has to
    // be set here as well.
    zun_putenv("OMRA=" + omra.string());
    for (const auto& [name, file] : {std::pair {"March", "srch0001"}, std::pair {"All", "srch0002"}}) {
        SCOPED_TRACE(name);
        const std::string source = fixture("earlier", file);
        auto opened = TasOpenScheme("srch", name, "rb", 2);
        ASSERT_TRUE(opened);
        // Skips the version word of the earlier image. The opened scheme is already past its own,
        // as its first read has to give the first id.
        std::size_t at = 2;
        for (std::size_t field = 0; field < current_widths.size(); ++field) {
            // Filled with a byte other than zero, so that a part the read leaves untouched can't
            // pass for the zero fill of a widened id.
            std::string read(current_widths[field], '\x55');
            ASSERT_EQ(opened->read(read.data(), read.size()), read.size()) << "field " << field + 1;
            // For the second id, field 5, at is 2 + 15 + 4 + 4 + 81 = 106: its 15 bytes are taken
            // from there and extended by 241 zeros to 256.
            std::string expected = source.substr(at, earlier_widths[field]);
            expected.resize(current_widths[field], '\0');
            EXPECT_EQ(read, expected) << "field " << field + 1;
            // Advances by the earlier width, because at is a position in the earlier image; the
            // opened scheme moves on by the current width by itself.
            at += earlier_widths[field];
        }
        char beyond = 0;
        // After 1350 bytes of fields the file must be at its end.
        EXPECT_EQ(opened->read(&beyond, 1), 0u);
        TasCloseScheme(opened);
    }
}

TEST_F(SchemeWiden, SchemeOfAnotherVersionStopsTheRun)
{
    std::string other = fixture("earlier", "srch0002");
    // Changes the low byte of the version word from 2 to 3. The length stays 870, so the version
    // is the one thing that marks the file as invalid.
    other[0] = 3;
    put("srch0001", fixture("earlier", "srch0001"));
    put("srch0002", other);
    put("srch0003", fixture("earlier", "srch0002"));

    const ProgramRun result = run({"-f", settings_path});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, path_of("srch0002") + " is not a valid scheme file!\n");
    EXPECT_EQ(scheme("srch0001"), fixture("current", "srch0001"));
    EXPECT_EQ(scheme("srch0002"), other);
    // The files are taken in the order of their names: srch0001 was converted before the bad file
    // was met, and srch0003 was not reached.
    EXPECT_EQ(scheme("srch0003"), fixture("earlier", "srch0002"));
}

TEST_F(SchemeWiden, FileErrorsEndTheRunAndLeaveTheFileAsItWas)
{
    struct Case {
        const char* what;
        fs::path made_unusable;
        fs::perms perms;
        std::string message;
    };
    // In the first case the scheme itself stays readable and writable, yet the run fails: the new
    // layout is written through a new file in the folder. In the second the file can't even be
    // read.
    const Case cases[] = {
        {"read-only folder", schemes, fs::perms::owner_read | fs::perms::owner_exec,
            "Can't write 4.90 search scheme file " + path_of("srch0001") + "!\n"},
        {"unreadable file", schemes / "srch0001", fs::perms::owner_write,
            "Can't read 4.81 search scheme file " + path_of("srch0001") + "!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("srch0001", fixture("earlier", "srch0001"));
        fs::permissions(c.made_unusable, c.perms);
        const ProgramRun result = run({"-f", settings_path});
        // Given back before the checks and before the skip, which leaves the function: reading the
        // scheme, the next case's put and the removal of the folder need these permissions.
        fs::permissions(c.made_unusable, fs::perms::owner_all);
        if (result.code == program_modes_cannot_bind)
            GTEST_SKIP() << "file modes cannot be made to bind a program run by root here";
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(scheme("srch0001"), fixture("earlier", "srch0001"));
        EXPECT_EQ(contents_of(schemes).size(), 1u);
    }
}

TEST_F(SchemeWiden, ArgumentsAndSettings)
{
    // Of the two files this one names OMRA, so a converted scheme proves that the run found and
    // read it.
    write_file(profile / "trelm.ini", "[Environment]\nOMRA=" + omra.string() + "\n");
    write_file(profile / "other.ini", "[Environment]\nSOMETHING=1\n");
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
        // Tells which layout srch0001 must have after the run.
        bool converts;
    };
    // An unknown option is passed over when -f and its value follow, but doesn't replace -f. A -?
    // wins even after a complete -f: the usage is shown and nothing is converted.
    const Case cases[] = {
        {{}, 1, usage_text, "", false},
        {{"-f"}, 1, usage_text, "", false},
        {{"-x", "trelm.ini"}, 1, usage_text, "", false},
        {{"-x", "-f", "trelm.ini"}, 0, "", "", true},
        {{"-f", "trelm.ini", "-?"}, 0, usage_text, "", false},
        {{"-f", "missing.ini"}, 1, "", "Can't open trelm.ini!\n", false},
        {{"-f", dir.str("missing.ini")}, 1, "", "Can't open trelm.ini!\n", false},
        {{"-f", "other.ini"}, 0, "", "", false}, // OMRA set nowhere: nothing to walk
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += " " + a;
        SCOPED_TRACE("schemewiden" + shown);
        // Put back for each case, since a case that converts leaves the current layout behind.
        put("srch0001", fixture("earlier", "srch0001"));
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(scheme("srch0001"), fixture(c.converts ? "current" : "earlier", "srch0001"));
    }
}

} // namespace
