/*
 * Shows help for a topic in the form the settings file asks for. TasShowHelp takes the file's name
 * from INIFILE, reads extension, folder and file name from a section chosen by the topic key, and
 * opens compiled help, classic help or, for other extensions, a file through the shell. Topics
 * that begin with the cabinet hint prefix are split off before that choice and shown as a popup,
 * with text from the current cabinet's CABINFO file. Classic help needs topic numbers, which come
 * from a map file beside the help file.
 */
#include "client/lib/taswcf/help.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "base/paths.h"
#include "base/profile.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "platform/win/shell.h"
#include "platform/win/win.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace win;

namespace {

constexpr int ext_limit = 5;
constexpr int path_limit = 128;
constexpr int file_limit = 64;
constexpr int hint_limit = 1024;
constexpr const char* no_hint = "No cabinet help available.";
// A COLORREF holds blue, green and red from high to low, so this is a light yellow.
constexpr COLORREF hint_background = 0xE0FFFF;
constexpr std::string_view hint_prefix = "CABHINT_";

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_letter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// The folder of the library that holds this code.
std::string library_folder()
{
    // dladdr looks up the loaded module that contains this function's own address. If it finds
    // none, the current directory stands in.
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void*>(&library_folder), &info) == 0 || !info.dli_fname)
        return ".";
    return std::filesystem::absolute(info.dli_fname).parent_path().string();
}

std::string join(const std::string& folder, const std::string& name)
{
    // Built with a backslash and then turned into native separators, so a folder from the settings
    // may be written either way.
    std::string path = folder + "\\" + name;
    fix_dir_slash(path);
    return path;
}

bool same_without_case(std::string_view a, std::string_view b)
{
    return upper(a) == upper(b);
}

// The local form of a cabinet folder read in place: native separators, and a folder given
// as ".:\..." (the drive of the system's folder) taken from the root.
std::string local_cabinet_folder(std::string folder)
{
    // Only the dot and colon go, and the backslash stays as the root: ".:\CABS\A" becomes
    // "\CABS\A" and then "/CABS/A".
    if (folder.size() >= 3 && folder[0] == '.' && folder[1] == ':' && folder[2] == '\\')
        folder.erase(0, 2);
    fix_dir_slash(folder);
    return folder;
}

// A cabinet without a host in cab_text2 has its CABINFO read in place; otherwise the server
// fetches it and fills in the local path. The caller must have checked that info carries a
// control, as the popup is placed by it.
void show_cabinet_hint(HWND window, const std::string& field, const HELPINFO& info)
{
    cab_t& cabinet = IuGetCurrentCab();
    if (cabinet.cab_cabid.empty())
        return;
    const std::string folder(cabinet.cab_path.view());
    std::string local;
    char temporary = 0;
    if (cabinet.cab_text2.empty()) {
        local = local_cabinet_folder(folder) + "/CABINFO";
    } else {
        std::string host(cabinet.cab_text2.view());
        std::string remote = folder + "\\CABINFO";
        if (const ErrorWord error
            = api_send(KelGetServerKel(), SvrGetFile, {&host, &remote, 0, 0, &local, &temporary})) {
            TasErr(window, "help", __LINE__, nullptr, error);
            return;
        }
    }
    std::string hint;
    // A field without an entry under [Hints] yields the standard text, so a popup still appears.
    ini_get_string("Hints", field.c_str(), no_hint, hint, hint_limit, local);
    // The copy is deleted only when the request marked it as temporary, and only after the hint
    // has been read from it. A CABINFO read in place never has the flag set.
    if (temporary) {
        std::error_code ignored;
        std::filesystem::remove(local, ignored);
    }
    const HWND control = reinterpret_cast<HWND>(info.hItemHandle);
    RECT rect {};
    GetWindowRect(control, &rect);
    HH_POPUP popup;
    popup.pszText = hint; // shown as plain text
    // The popup hangs from the middle of the control's lower edge: with left 100 and right 200 it
    // is placed at 150.
    popup.pt = POINT {(rect.left + rect.right) / 2, rect.bottom};
    popup.clrForeground = 0;
    popup.clrBackground = hint_background;
    HtmlHelp(window, "", HH_DISPLAY_TEXT_POPUP, 0, &popup);
}

} // namespace

// For topic "idh_setup" the line "#define IDH_SETUP 1205" gives 1205. The define must start the
// line, and case does not matter. 0 stands for not found, so a topic mapped to 0 can't be told
// from a missing one.
int help_map_number(std::string_view map_text, std::string_view topic)
{
    const std::string wanted = upper(topic);
    if (wanted.empty())
        return 0;
    std::istringstream lines {std::string(map_text)};
    for (std::string line; std::getline(lines, line);) {
        const std::string up = upper(line);
        if (up.rfind("#DEFINE", 0) != 0)
            continue;
        const std::size_t at = up.find(wanted);
        if (at == std::string::npos)
            continue;
        const std::size_t after = at + wanted.size();
        // A letter on either side means the topic is only part of a longer word: SETUP is not
        // taken from SETUPS. An underscore is no letter, so SETUP does match IDH_SETUP.
        if ((at > 0 && is_letter(up[at - 1])) || (after < up.size() && is_letter(up[after])))
            continue;
        const std::size_t digits = up.find_first_of("0123456789", after);
        if (digits == std::string::npos)
            return 0;
        return std::atoi(up.c_str() + digits);
    }
    return 0;
}

void TasShowHelp(HWND window, const char* topic_key, const HELPINFO* info)
{
    const std::optional<std::string> settings = zun_getenv("INIFILE");
    // Without a settings file there is no help to choose, and the call ends without a message.
    if (!settings || settings->empty())
        return;
    const std::string key = topic_key ? topic_key : "";
    std::string section = "Help";
    std::string topic = key;
    // The part before a colon picks a section of its own: "Setup:MAIN" reads [HelpSetup] and shows
    // topic MAIN, while plain "MAIN" reads [Help].
    if (const std::size_t colon = key.find(':'); colon != std::string::npos) {
        section += key.substr(0, colon);
        topic = key.substr(colon + 1);
    }
    std::string ext, folder, file;
    KelGetPrivateProfileString(section.c_str(), "Ext", "", ext, ext_limit, settings->c_str(), 0);
    KelGetPrivateProfileString(section.c_str(), "Path", "", folder, path_limit, settings->c_str(), 0);
    KelGetPrivateProfileString(section.c_str(), "File", "", file, file_limit, settings->c_str(), 0);
    if (folder.empty())
        folder = library_folder();

    // An empty topic also means quit. Only the .hlp viewer is told to close; the other kinds just
    // return.
    const bool quit = topic.empty() || topic == "HELP_QUIT";
    // This comes before the extension is looked at, so hints work with every kind of help. Without
    // a control to attach to, the topic is treated like any other.
    if (topic.rfind(hint_prefix, 0) == 0 && info && info->hItemHandle) {
        show_cabinet_hint(window, topic.substr(hint_prefix.size()), *info);
        return;
    }
    const std::string help_file = join(folder, file);
    if (same_without_case(ext, ".chm")) {
        if (quit)
            return;
        // With a control and a context number the topic's .txt file supplies a popup at the
        // control's lower right corner. If either is missing, the topic's own page opens instead.
        if (!info || !info->hItemHandle || info->dwContextId == 0) {
            HtmlHelp(GetDesktopWindow(), help_file + "::/" + topic + ".htm", HH_DISPLAY_TOPIC, 0);
            return;
        }
        RECT rect {};
        GetWindowRect(reinterpret_cast<HWND>(info->hItemHandle), &rect);
        HH_POPUP popup;
        popup.idString = static_cast<UINT>(info->dwContextId);
        popup.pt = POINT {rect.right, rect.bottom};
        HtmlHelp(reinterpret_cast<HWND>(info->hItemHandle), help_file + "::/" + topic + ".txt",
            HH_DISPLAY_TEXT_POPUP, 0, &popup);
        return;
    }
    if (same_without_case(ext, ".hlp")) {
        if (quit)
            WinHelp(window, help_file, HELP_QUIT, ULONG_PTR {0});
        else if (topic == "HELP_INDEX" || topic == "CONTENTS")
            WinHelp(window, help_file, HELP_CONTENTS, ULONG_PTR {0});
        else if (topic == "HELP_PARTIALKEY")
            WinHelp(window, help_file, HELP_PARTIALKEY, std::string_view(""));
        else if (topic == "HELP_HELPONHELP")
            WinHelp(window, help_file, HELP_HELPONHELP, ULONG_PTR {0});
        else {
            // The map has the help file's name with its last four characters replaced: "setup.hlp"
            // leads to "setup.hm".
            std::string map = help_file.size() >= 4 ? help_file.substr(0, help_file.size() - 4) : help_file;
            map += ".hm";
            std::ifstream in(map, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const int number = help_map_number(text, topic);
            // A topic missing from the map, or a map that can't be read, opens the contents page
            // rather than nothing.
            if (number == 0)
                WinHelp(window, help_file, HELP_CONTENTS, ULONG_PTR {0});
            else
                WinHelp(window, help_file, HELP_CONTEXT, static_cast<ULONG_PTR>(number));
        }
        return;
    }
    if (quit)
        return;
    // The topic is joined to the file name with nothing between them, so the setting acts as a
    // prefix: "guide_" and "print.htm" open "guide_print.htm". The folder is also passed as the
    // working directory.
    std::string target = folder + "\\" + file + topic;
    fix_dir_slash(target);
    std::string directory = folder;
    fix_dir_slash(directory);
    ShellExecute(window, "open", target, "", directory, SW_SHOWNORMAL);
}
