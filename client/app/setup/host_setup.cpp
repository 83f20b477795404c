/*
 * Runs the setup as one fixed sequence: arguments, product root, host dialog, settings file, data
 * files and helper programs. The settings must be written before faxdial and schemewiden start,
 * because both are given that file's name. The host travels between the dialog procedure and
 * trelm_setup_main in a static string, so one setup at a time can run in a process. A step whose
 * failure counts ends the setup at once with its own exit code, and what earlier steps did stays
 * in place.
 */
#include "client/app/setup/host_setup.h"

#include "base/files.h"
#include "base/profile.h"
#include "base/profile_carry_forward.h"
#include "base/profile_folders.h"
#include "client/app/setup/host_setup_ids.h"
#include "platform/sys/beneath.h"
#include "platform/sys/program_image.h"
#include "platform/sys/windows_folder.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const setup_caption = "Kelora Host Setup";
// Longest host in characters. Calls that take a buffer size get one more, 64, for the terminating
// null.
constexpr int host_limit = 63;

bool begins_with(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of a shorter text, so "-in" against "-install" compares unequal and
    // nothing is thrown.
    return text.substr(0, prefix.size()) == prefix;
}

void stop_box(const std::string& text)
{
    win::MessageBox(nullptr, text, setup_caption, win::MB_OK | win::MB_ICONSTOP);
}

void warning_box(win::HWND owner, const std::string& text)
{
    win::MessageBox(owner, text, setup_caption, win::MB_OK | win::MB_ICONWARNING);
}

// The host the dialog was given (its default when it opens).
std::string& dialog_host()
{
    // host_dialog ignores its LPARAM, so this string is how trelm_setup_main hands it the default
    // and gets the entry back. It outlives a run and has to be cleared before the next one.
    static std::string host;
    return host;
}

// Answers TRUE for a message it has dealt with; FALSE leaves the message to the default handling
// of dialogs.
win::INT_PTR host_dialog(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM)
{
    switch (message) {
    case win::WM_INITDIALOG:
        win::SendDlgItemMessage(dialog, IDC_HOST_NAME, win::EM_LIMITTEXT, host_limit);
        win::SetDlgItemText(dialog, IDC_HOST_NAME, dialog_host());
        return win::TRUE;
    case win::WM_COMMAND:
        if (win::LOWORD(wParam) == win::IDOK) {
            const std::string host = win::GetDlgItemText(dialog, IDC_HOST_NAME, host_limit + 1);
            if (host.empty()) {
                warning_box(dialog, "A hostname is required.");
                // Without EndDialog the dialog stays open for another try, and dialog_host keeps
                // its old value.
                return win::TRUE;
            }
            // Stored before the dialog ends, as its controls can't be read afterwards.
            dialog_host() = host;
            win::EndDialog(dialog, win::IDOK);
            return win::TRUE;
        }
        // Esc and the close box arrive as IDCANCEL too. The entry is dropped.
        if (win::LOWORD(wParam) == win::IDCANCEL) {
            win::EndDialog(dialog, win::IDCANCEL);
            return win::TRUE;
        }
        return win::FALSE;
    default:
        return win::FALSE;
    }
}

// Removes the imaging kit's old control-panel applet: only a regular file of that name in the
// Windows folder's "system" folder, reached without following a link out of the folder.
void remove_old_applet()
{
    const std::string windows = sys::windows_folder();
    std::string name;
    // Gives an open descriptor of the folder and, in name, the file's last path component. Without
    // a descriptor, for example when "system" is a link leading out of the folder, the setup
    // simply goes on.
    const sys::UniqueFd folder = sys::open_parent_beneath(windows, windows + "/system/pixmdllc.cpl", name);
    if (!folder)
        return;
    // The check and the removal both go through the descriptor, so they act on the folder that was
    // opened even if its path has changed meanwhile. A link of that name is not followed, fails
    // S_ISREG and stays.
    struct stat found {};
    if (::fstatat(folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode))
        ::unlinkat(folder.get(), name.c_str(), 0);
}

// A byte copy; a copy that fails leaves no part of itself behind.
bool copy_data_file(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    // Opened after the source, because "wb" empties an existing target at once: when the source is
    // missing, the target keeps its content.
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool copied = true;
    char block[1024];
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart after
    // the loop.
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
        if (std::fwrite(block, 1, got, out) != got) {
            copied = false;
            break;
        }
    copied = !std::ferror(in) && copied;
    std::fclose(in);
    // fclose stands first so that it runs even after a failed copy. It writes the last buffered
    // bytes, so a full disk may show only here.
    copied = std::fclose(out) == 0 && copied;
    if (!copied)
        std::remove(to.c_str());
    return copied;
}

// Runs the program with its words and waits: its exit code as the launcher reads it (-1 when
// it could not run or a signal ended it).
int run_and_wait(std::vector<std::string> argv)
{
    sys::SpawnPlan plan;
    plan.argv = std::move(argv);
    // The child reads an empty input, so it can't stop to wait for someone to type while the setup
    // waits for it.
    plan.input = sys::StreamSource::null_device();
    sys::SpawnResult started = sys::spawn(plan);
    if (started.error != 0)
        return -1;
    return started.process.wait().code;
}

bool exists(const std::string& path)
{
    // With an error code nothing is thrown, and a path that can't be examined counts as absent.
    // Links are followed, so a link without a target is absent too.
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The settings file's table, written in its order; false when a write failed.
bool write_settings(const std::string& root, const SetupArguments& arguments, const std::string& host)
{
    const std::string folder = KelGetINIPath(ini_level::common).value_or("");
    mkdir_fullpath(folder);
    KelInitializeProfile(arguments.settings_file.c_str());
    // Joined without a separator: the folder has to come from KelGetINIPath with its trailing one.
    const std::string file = folder + arguments.settings_file;
    const auto put = [&](const char* section, const char* key, const std::string& value) {
        return KelWritePrivateProfileString(section, key, value.c_str(), file.c_str(), 4) != 0;
    };
    const auto remove = [&](const char* section, const char* key) {
        return KelWritePrivateProfileString(section, key, nullptr, file.c_str(), 4) != 0;
    };
    // The log is named after the settings file without its extension (a point in the root's
    // folders is no extension).
    const std::string& name = arguments.settings_file;
    // For "duverodad.ini" the point at 9 has no slash after it, which gives "duverodad.log". In
    // "v1.2/site" the point at 2 lies before the slash at 4, so nothing is cut and the result is
    // "v1.2/site.log".
    const std::size_t point = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    const bool extension = point != std::string::npos && (slash == std::string::npos || point > slash);
    const std::string log_name = (extension ? name.substr(0, point) : name) + ".log";

    bool written = put("Trelm", "Title", arguments.title);
    // The edition is tried even when the title failed, because put stands left of the &&. In the
    // lines below written stands first, so the first failure skips the writes chained after it.
    written = put("Trelm", "Edition", arguments.edition) && written;
    written = written && put("Environment", "OMRA", root + "/omra");
    written = written && put("Environment", "FAX", root + "/fax");
    written = written && put("Environment", "KEL", root + "/kel");
    written = written && remove("Environment", "LANG");
    written = written && put("Environment", "KELLANG", "english");
    written = written && put("Environment", "KELBASE_HOST", host);
    written = written && remove("Environment", "KELSVR_PORT");
    // Stands outside the chain: it is tried in either case and its result doesn't count.
    remove("Environment", "CD");
    written = written && put("Environment", "CT_REGID", "FAXDIAL");
    written = written && put("Environment", "KELTMP", root + "/omra/rpt");
    written = written && put("Environment", "LOGFILE", root + "/omra/rpt/" + log_name);
    written = written && put("Environment", "INIFILE", arguments.settings_file);
    written = written && remove("Environment", "SPECIAL");
    written = written && remove("Resources", "NoShowWinPrinters");
    written = written && remove("Trelm", "UseWinPrinter");
    for (const char* section : {"Help", "HelpCABSHIFT"}) {
        written = written && put(section, "Ext", ".chm");
        written = written && put(section, "Path", root + "/kel/bin");
        written = written && put(section, "File", "tasw.chm");
    }
    // In the Win32 call of this form, no section, key or value means that cached changes are
    // written out. It is made after a failure too, and its result isn't counted.
    KelWritePrivateProfileString(nullptr, nullptr, nullptr, file.c_str(), 4);
    return written;
}

} // namespace

SetupArguments parse_setup_arguments(const std::vector<std::string>& arguments)
{
    SetupArguments parsed;
    // Both limits are checked before anything is parsed, so a refused result carries defaults in
    // its other fields; callers must look at refusal first.
    if (arguments.size() > setup_argument_limit) {
        parsed.refusal = "Too many arguments: at most " + std::to_string(setup_argument_limit) + " are taken.";
        return parsed;
    }
    for (const std::string& argument : arguments)
        if (argument.size() > setup_argument_length) {
            parsed.refusal
                = "An argument is longer than " + std::to_string(setup_argument_length) + " characters.";
            return parsed;
        }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The following word is taken as the value whatever it looks like: "-path -install" gives
        // the root "-install" and leaves install false.
        const bool has_value = i + 1 < arguments.size();
        if (begins_with(argument, "-edition")) {
            if (has_value)
                parsed.edition = arguments[++i];
        } else if (begins_with(argument, "-title")) {
            if (has_value)
                parsed.title = arguments[++i];
        } else if (begins_with(argument, "-install")) {
            parsed.install = true;
        } else if (begins_with(argument, "-path")) {
            if (has_value) {
                std::string root = arguments[++i];
                // One separator is cut: "/r/" becomes "/r". "/" becomes an empty root that still
                // counts as given, so the paths built on it begin with "/omra" or "/kel".
                if (!root.empty() && root.back() == '/')
                    root.pop_back();
                parsed.root = root;
            }
        } else if (!argument.empty()) {
            parsed.settings_file = argument;
        }
    }
    return parsed;
}

std::optional<std::string> product_root_of(const std::string& program_path)
{
    std::string root = program_path;
    // "/opt/k/kel/bin/TrelmSetup" is cut to "/opt/k/kel/bin", "/opt/k/kel" and "/opt/k".
    // "kel/bin/TrelmSetup" has no separator left for the third cut.
    for (int cut = 0; cut < 3; ++cut) {
        const std::size_t slash = root.rfind('/');
        if (slash == std::string::npos)
            return std::nullopt;
        root.resize(slash);
    }
    return root;
}

int trelm_setup_main(win::HINSTANCE instance, const std::vector<std::string>& arguments, HostSetupRun& run)
{
    const SetupArguments parsed = parse_setup_arguments(arguments);
    if (!parsed.refusal.empty()) {
        stop_box(parsed.refusal);
        return setup_not_written;
    }
    std::optional<std::string> root = parsed.root;
    if (!root) {
        // If the running program's path can't be found either, the empty text has no separators
        // and the setup ends as done.
        const std::string program = run.program_path.empty() ? sys::program_path().value_or("") : run.program_path;
        root = product_root_of(program);
        if (!root)
            return setup_done;
    }

    if (parsed.install) {
        // Started and left to run; a start that fails goes unnoticed.
        sys::SpawnPlan plan;
        plan.argv = {*root + "/fax/bin/faxhookreg", "-add"};
        plan.input = sys::StreamSource::null_device();
        // Handed to the caller, so the process handle outlives this function and the caller can
        // wait for the program.
        run.registration = std::move(sys::spawn(plan).process);
    }
    // Runs before the dialog, so the applet goes even when the user then cancels.
    remove_old_applet();

    // The static still holds the host of an earlier run in this process, which would otherwise be
    // offered when no host is stored.
    dialog_host().clear();
    std::string stored;
    if (KelGetPrivateProfileString("Environment", "KELBASE_HOST", "", stored, host_limit + 1,
            parsed.settings_file.c_str(), ini_level::search))
        dialog_host() = stored;
    // Anything but OK ends here with no settings file written and no data file copied.
    if (win::DialogBoxParam(instance, "DIALOG_HOST", nullptr, host_dialog) != win::IDOK)
        return setup_done;

    if (!write_settings(*root, parsed, dialog_host())) {
        warning_box(nullptr, "Could not write to " + parsed.settings_file + " file.");
        return setup_not_written;
    }

    const std::string faxdial = *root + "/fax/bin/faxdial";
    if (parsed.install && exists(faxdial)) {
        // A program that could not be started gives -1 and so is reported like one that failed.
        const int code = run_and_wait({faxdial, "-create", "-i", parsed.settings_file});
        if (code != 0) {
            stop_box("Unable to create/upgrade PHB tables! (" + std::to_string(code) + ")");
            return setup_failed;
        }
    }

    const std::string system = *root + "/kel/system/";
    const std::string bin = *root + "/kel/bin/";
    // A file already in kel/bin is kept, as the copy is tried only when it is missing.
    for (const char* name : {"trelmchw.chw", "trelmchn.chn"})
        if (!exists(bin + name) && !copy_data_file(system + name, bin + name)) {
            stop_box(std::string("Could not copy ") + name);
            return setup_failed;
        }
    // Copied over the existing ones at each setup; a failed copy here doesn't end it.
    for (const char* name : {"trelmbase.chn", "trelmbase.chw"})
        copy_data_file(system + name, bin + name);

    const std::string schemewiden = bin + "schemewiden";
    // A root without this program is no error: the step is left out and the setup is done.
    if (exists(schemewiden)) {
        const int code = run_and_wait({schemewiden, "-f", parsed.settings_file});
        if (code != 0) {
            stop_box("Unable to update shceme files! (" + std::to_string(code) + ")");
            return setup_failed;
        }
    }
    return setup_done;
}
