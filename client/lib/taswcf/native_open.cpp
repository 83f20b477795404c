/*
 * Extracts the original file behind a selected page into a temporary folder, lets the user choose
 * where it goes, copies it there and opens it or shows it in its folder. TasOpenNativeFile drives
 * the steps, and LocationProc does the copying while its dialog is open. Both work on one static
 * state, so the names must be set before the dialog starts and the copy's path is read after it
 * ends. The folder chosen in the dialog outlives a single opening, until native_open_reset clears
 * it.
 */
#include "client/lib/taswcf/native_open.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/profile.h"
#include "client/lib/tasutil/file_helpers.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/native_file.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "platform/win/controls.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace win;

namespace {

constexpr const char* source = "native";
constexpr const char* settings_file = "trelm.ini";
constexpr const char* settings_section = "Environment";
constexpr const char* settings_key = "NATIVE_LOC";
constexpr int location_limit = 260;
constexpr int user_level = 2;
constexpr int settings_read_level = 5;
// Serves twice: it is compared with the number of an extraction error, and it is the number
// reported when the copy into the chosen folder fails.
constexpr ErrorWord cannot_write = 53;

struct NativeOpen {
    std::string temporary; // the extracted file
    std::string display; // its name without folder
    std::string chosen_location; // kept while the library is loaded
    std::string location; // the dialog's location
    std::string copy; // where the copy went
};

NativeOpen& state()
{
    static NativeOpen open;
    return open;
}

// The user's documents folder: XDG_DOCUMENTS_DIR of the user-dirs settings ("$HOME/..."
// or an absolute path), else Documents in the home folder.
std::string documents_folder()
{
    const std::string home = zun_getenv("HOME").value_or("/");
    std::string config = zun_getenv("XDG_CONFIG_HOME").value_or("");
    // A relative path is passed over like a missing one, so the lookup does not depend on the
    // current folder.
    if (config.empty() || config.front() != '/')
        config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
        // rfind from position 0 tests the start of the line, so a commented-out or indented entry
        // does not count.
        if (line.rfind(key, 0) != 0)
            continue;
        const std::size_t end = line.find('"', key.size());
        if (end == std::string::npos)
            break;
        std::string value = line.substr(key.size(), end - key.size());
        // Five is the length of "$HOME": with home /home/me, "$HOME/Papers" becomes
        // /home/me/Papers.
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        // The first matching line decides: an unusable value ends the search and leads to the
        // Documents fallback instead of trying later lines.
        if (!value.empty() && value.front() == '/')
            return value;
        break;
    }
    return (fs::path(home) / "Documents").string();
}

// Where the copy goes unless the user says otherwise: the folder chosen earlier in this
// run, else NATIVE_LOC, else the folder above the documents folder.
std::string starting_location()
{
    if (!state().chosen_location.empty())
        return state().chosen_location;
    std::string saved;
    if (KelGetPrivateProfileString(settings_section, settings_key, "", saved, location_limit,
            settings_file, settings_read_level)
        && !saved.empty())
        return saved;
    // For /home/me/Documents this is /home/me.
    return fs::path(documents_folder()).parent_path().string();
}

std::string without_trailing_separator(std::string folder)
{
    // The size test keeps the root folder "/" from becoming empty.
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

// Copies the extracted file to folder/display name; false (and nothing left there) when it
// cannot.
bool copy_to(const std::string& folder)
{
    // The file is read completely before anything is written. The temporary file goes away after a
    // successful copy and stays after a failure, so that the user can try another folder from the
    // same dialog.
    const std::optional<std::string> bytes = IuLoadFile(state().temporary.c_str());
    if (!bytes || !write_original_file(folder, state().display, *bytes))
        return false;
    state().copy = (fs::path(folder) / state().display).string();
    std::error_code ignored;
    // A temporary file that cannot be removed does not turn the finished copy into a failure.
    fs::remove(state().temporary, ignored);
    return true;
}

void show_location_text(HWND dialog)
{
    char text[600];
    std::snprintf(text, sizeof text, "%s will be copied to %s", state().display.c_str(),
        state().location.c_str());
    SetDlgItemText(dialog, IDC_NATIVELOC_TEXT, text);
}

void enable_folder(HWND dialog, bool enable)
{
    EnableWindow(GetDlgItem(dialog, IDC_NATIVELOC_FOLDER), enable);
    EnableWindow(GetDlgItem(dialog, IDC_NATIVELOC_BROWSE), enable);
}

// Tells the dialog whether there is a file to copy. After a failed extraction OK can still record
// a folder, but copies nothing.
struct DialogArguments {
    bool extracted = false;
};

INT_PTR LocationProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // lParam carries the arguments in this message alone, so the pointer is kept in the dialog
        // for IDOK. It points to a local of TasOpenNativeFile, which stays alive because the
        // dialog is modal.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        state().location = starting_location();
        show_location_text(dialog);
        // One less than the size used to read the field, which leaves room for the terminating
        // null.
        SendDlgItemMessage(dialog, IDC_NATIVELOC_FOLDER, EM_LIMITTEXT, location_limit - 1);
        enable_folder(dialog, false);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_NATIVELOC_SAVE:
            // The folder can be edited just while the box is checked; IDOK looks at the box again
            // and ignores text left in a disabled field.
            enable_folder(dialog, IsDlgButtonChecked(dialog, IDC_NATIVELOC_SAVE) == BST_CHECKED);
            return TRUE;
        case IDC_NATIVELOC_BROWSE: {
            BROWSEINFO browse;
            browse.hwndOwner = dialog;
            browse.lpszTitle = "Browse for directory to save checked out file";
            if (const std::optional<std::string> folder = SHBrowseForFolder(&browse))
                SetDlgItemText(dialog, IDC_NATIVELOC_FOLDER, *folder);
            return TRUE;
        }
        case IDOK: {
            const auto* arguments = from_lparam<DialogArguments>(GetWindowLongPtr(dialog, DWLP_USER));
            std::string folder;
            if (IsDlgButtonChecked(dialog, IDC_NATIVELOC_SAVE) == BST_CHECKED)
                folder = GetDlgItemText(dialog, IDC_NATIVELOC_FOLDER, location_limit);
            // An unchecked box or a blank field means the location shown in the text is used and
            // nothing is saved as a new preference.
            if (folder.empty()) {
                folder = state().location;
            } else {
                folder = without_trailing_separator(folder);
                state().chosen_location = folder;
                state().location = folder;
                KelWritePrivateProfileString(
                    settings_section, settings_key, folder.c_str(), settings_file, user_level);
            }
            if (arguments->extracted && !copy_to(folder)) {
                TasErr(dialog, source, __LINE__, (fs::path(folder) / state().display).c_str(),
                    KelErr(source, __LINE__, {}, cannot_write));
                return TRUE; // another folder can be tried
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

// A text shorter than the prefix compares as different, so no length check is needed.
bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Answers true on the first of three signs: an execute permission for anyone, a name ending in
// ".desktop", or a known start of a script or program. If stat fails, the name and the content
// still decide.
bool native_file_runs_code(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    std::string name = fs::path(path).filename().string();
    // Lowered so that ".DESKTOP" matches too; the unsigned parameter keeps tolower away from
    // negative values.
    std::transform(name.begin(), name.end(), name.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
        return true;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    // gcount keeps a file of fewer than four bytes from being compared with the zeros left in
    // head.
    const std::string start(head, static_cast<std::size_t>(in.gcount()));
    // The ELF literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    return starts_with(start, "#!") || starts_with(start, "\x7f" "ELF") || starts_with(start, "MZ");
}

// Drops the folder chosen in this run as well, so the next opening starts again from the saved
// setting or the default.
void native_open_reset()
{
    state() = NativeOpen {};
}

// Handles one selected page per call: it asks the list for the next selected element once,
// starting at position 0, and turns that element into a page record.
void TasOpenNativeFile(std::int16_t list)
{
    NativeOpen& open = state();
    IPage element;
    std::int32_t position = 0;
    image_t page;
    ErrorWord error = api_send(KelGetServerKel(), SvrListNextSelected, {list, &element, &position});
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrObjectToRecord, {int(LIST_PAGES), &element, &page});
    if (error != 0) {
        TasErr(nullptr, source, __LINE__, nullptr, error);
        return;
    }
    // The copy waits in the private temporary folder (where KelTemp makes its names).
    std::string probe;
    // Just the folder of the generated name is used below; the file gets its own name from cabinet
    // and document.
    if (const ErrorWord no_folder = KelTemp(probe, "nat")) {
        TasErr(nullptr, source, __LINE__, nullptr, no_folder);
        return;
    }
    // Cabinet CAB1 and document D7 give "(CAB1,D7)", which tells copies from different documents
    // apart in one folder.
    const std::string prefix
        = "(" + KelGetCurrentCab().cab_cabid.str() + "," + page.image_docid.str() + ")";
    std::string target = (fs::path(probe).parent_path() / prefix).string();
    // Measured before the extraction, which may extend target. What was added, such as ".doc", is
    // then appended to the prefix to form the display name. The minimum guards the case of a
    // shorter target, where substr would throw.
    const std::size_t before = target.size();
    std::string launcher;
    const ErrorWord extraction = IuFindNativeData(page, target, &launcher);
    open.temporary = target;
    open.display = prefix + target.substr(std::min(before, target.size()));
    // Without an original there is nothing to ask about, so the dialog is skipped. Other failures
    // are reported and still lead to the dialog, with extracted set to false.
    if (extraction == no_native_entry) {
        TasPromptErr(nullptr, nullptr, "%s", "Couldn't find native CFD in the document.");
        return;
    }
    if (extraction != 0 && KelErrNo(extraction) == cannot_write)
        TasPromptErr(nullptr, nullptr,
            "A file with same name %s is currently opened.\nPlease close this file first,"
            "then try to open original document again.",
            open.display.c_str());
    else if (extraction != 0)
        TasErr(nullptr, source, __LINE__, nullptr, extraction);

    DialogArguments arguments;
    arguments.extracted = extraction == 0;
    const INT_PTR result = DialogBoxParam(&taswcf_resources, "DIALOG_NATIVELOC", nullptr,
        LocationProc, to_lparam(&arguments));
    if (result == -1) {
        TasSystemErr(nullptr, KelErr(source, __LINE__, {}, 236), "%s", "Can't create DIALOG_NATIVELOC");
        return;
    }
    // Past this point copy_to has succeeded, because IDOK with a good extraction requires it, so
    // open.copy names the new copy and not one from an earlier call.
    if (result != IDOK || extraction != 0)
        return;
    // A program, a script or a desktop entry is never started from here: the user sees it
    // in its folder instead.
    const INT_PTR opened = native_file_runs_code(open.copy)
        ? INT_PTR {SE_ERR_NOASSOC}
        : ShellExecute(nullptr, "open", open.copy, "", "", SW_SHOWNORMAL);
    if (opened != SE_ERR_NOASSOC)
        return;
    std::string text = "No application is associated with the file %s.";
    if (!launcher.empty())
        text += "\n It was launched by " + launcher;
    TasPromptErr(nullptr, nullptr, text.c_str(), open.copy.c_str());
    ShowInFolder(nullptr, open.copy);
}
