/*
 * Loads a plug-in library, builds a pop-up from a menu file and runs the plug-in's exports when
 * entries are chosen. Loading and running both go through plugin_names and read_custom_menu, and
 * the numbering made there is the one link between a menu command and an export, so a command
 * means the entry that has that number in the file when it is chosen. One static state holds the
 * library, the pop-up and the window between calls. The library pointer tells whether a plug-in is
 * loaded: loading does nothing while it is set, and running does nothing while it is not.
 */
#include "client/app/trelm/custom_menu.h"

#include "base/env_overlay.h"
#include "client/app/trelm/custom_menu_plugin.h"
#include "client/app/trelm/program_directory.h"
#include "client/lib/taswcf/prompts.h"
#include "platform/sys/shared_library.h"
#include "platform/win/constants.h"
#include "platform/win/menu.h"
#include "platform/win/window.h"

#include <memory>
#include <optional>
#include <string_view>

namespace {

// Lines are read in pieces of at most this many characters.
constexpr int menu_line_size = 260;
// Commands travel in 16 bits: entries numbered beyond stay off the pop-up.
constexpr int last_menu_command = 0xFFFF;
const char* const settings_file_name = "TRELM.INI";

// popup stays null when the menu file could not be opened, has no title line or could not be
// inserted, even though library is set. Code that uses popup must test it separately.
struct CustomMenuState {
    std::unique_ptr<sys::SharedLibrary> library;
    win::HMENU popup = nullptr;
    win::HWND window = nullptr;
};

CustomMenuState& custom_menu()
{
    static CustomMenuState state;
    return state;
}

// unique_ptr calls its deleter for non-null pointers alone, so a failed fopen does not reach
// fclose.
struct MenuFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct PluginNames {
    std::string base;
    std::string library; // its path in the program directory
    std::string menu_file;
};

PluginNames plugin_names()
{
    const std::optional<std::string> special = zun_getenv("SPECIAL");
    const bool named = special && !special->empty();
    const std::string& folder = client_program_directory();
    PluginNames names;
    names.base = named ? *special : "sc";
    names.library = folder + "/" + names.base + ".so";
    names.menu_file = folder + "/" + (named ? names.base : std::string("scpad")) + ".ini";
    return names;
}

// A base name that would lead out of the program directory.
bool names_another_folder(std::string_view base)
{
    // Two dots are refused anywhere in the name, so "a..b" is turned down as well as "../b".
    return base.find('/') != std::string_view::npos || base.find('\\') != std::string_view::npos
        || base.find("..") != std::string_view::npos;
}

// substr stops at the end of a short text, so a line shorter than the prefix compares unequal. The
// comparison is case-sensitive: "[menu]" does not open a section.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

CustomMenuFile read_custom_menu(std::FILE* file)
{
    CustomMenuFile menu;
    bool in_menu = false;
    int next_command = custom_menu_first_command;
    while (const std::optional<std::string> line = zun_fgets(menu_line_size, file)) {
        if (line->empty() || line->front() == ';')
            continue;
        if (line->front() == '[') {
            in_menu = starts_with(*line, "[Menu]");
            continue;
        }
        if (!in_menu)
            continue;
        if (starts_with(*line, "Menu=")) {
            // Further "Menu=" lines are dropped by the continue below, and so become neither a new
            // title nor an entry.
            if (!menu.has_popup) {
                menu.has_popup = true;
                menu.title = line->substr(5);
            }
            continue;
        }
        if (!menu.has_popup)
            continue;
        CustomMenuEntry entry;
        if (starts_with(*line, "SEPARATOR")) {
            entry.separator = true;
        } else {
            // Separators use up no number: "A=One", "SEPARATOR", "B=Two" give 1001, 0 and 1002.
            entry.command = next_command++;
            // Split at the first '=', so a label may hold more of them: "Run=a=b" has export "Run"
            // and label "a=b".
            const std::size_t equals = line->find('=');
            entry.has_export = equals != std::string::npos;
            entry.export_name = entry.has_export ? line->substr(0, equals) : std::string();
            entry.label = entry.has_export ? line->substr(equals + 1) : *line;
        }
        menu.entries.push_back(std::move(entry));
    }
    return menu;
}

int load_custom_menu(win::HWND main_window, int position)
{
    CustomMenuState& state = custom_menu();
    if (state.library)
        return 1;
    const PluginNames names = plugin_names();
    const std::string library_name = names.base + ".so";
    // The plug-in comes from the program directory alone, never from the loader's search.
    if (names_another_folder(names.base)) {
        TasPromptErr(win::GetActiveWindow(), nullptr, "Can't load %s\n%s", library_name,
            "A plug-in name may not lead out of the program directory.");
        return 0;
    }
    // Held in a local until it has loaded, so a failed attempt leaves the state empty and a later
    // call tries again.
    auto library = std::make_unique<sys::SharedLibrary>(names.library);
    if (!library->loaded()) {
        TasPromptErr(win::GetActiveWindow(), nullptr, "Can't load %s\n%s", library_name, library->error());
        return 0;
    }
    // Stored before the menu file is opened. From here on another load returns 1 at once, until
    // unload_custom_menu has cleared the state.
    state.library = std::move(library);
    state.window = main_window;
    const std::unique_ptr<std::FILE, MenuFileCloser> file(std::fopen(names.menu_file.c_str(), "r"));
    if (!file) {
        TasPromptErr(main_window, nullptr, "Can't open %s", names.menu_file);
        return 0;
    }
    const CustomMenuFile menu = read_custom_menu(file.get());
    if (!menu.has_popup)
        return 1;
    const win::HMENU popup = win::CreatePopupMenu();
    // With numbers from 1001 up to 65535, the first 64535 entries that are not separators can
    // appear. Those beyond are skipped, while separators are still added.
    for (const CustomMenuEntry& entry : menu.entries) {
        if (entry.separator)
            win::AppendMenu(popup, win::MF_SEPARATOR, 0);
        else if (entry.command <= last_menu_command)
            win::AppendMenu(popup, win::MF_STRING, static_cast<win::UINT_PTR>(entry.command), entry.label);
    }
    if (!win::InsertMenu(win::GetMenu(main_window), static_cast<win::UINT>(position),
            win::MF_BYPOSITION | win::MF_POPUP | win::MF_STRING, win::handle_value(popup), menu.title)) {
        // An inserted pop-up belongs to the menu bar, but after a failed insertion it is still
        // ours and has to be destroyed here.
        win::DestroyMenu(popup);
        return 1;
    }
    state.popup = popup;
    // A change to a window's menu bar does not show until the bar is redrawn.
    win::DrawMenuBar(main_window);
    return 1;
}

int run_custom_menu_command(win::HWND main_window, int command, PagedList* folders, PagedList* documents,
    PagedList* pages)
{
    CustomMenuState& state = custom_menu();
    if (!state.library)
        return 1;
    const PluginNames names = plugin_names();
    std::unique_ptr<std::FILE, MenuFileCloser> file(std::fopen(names.menu_file.c_str(), "r"));
    if (!file) {
        TasPromptErr(main_window, nullptr, "Can't open %s", names.menu_file);
        return 0;
    }
    const CustomMenuFile menu = read_custom_menu(file.get());
    // Closed before the plug-in's code runs, so the menu file is not held open for as long as the
    // command takes.
    file.reset();
    for (const CustomMenuEntry& entry : menu.entries) {
        // Separators carry command 0, so they are ruled out by their flag and not by number alone.
        if (entry.separator || entry.command != command)
            continue;
        // The export is looked up by name at each choice. A name the library lacks gives null,
        // nothing runs, and the result is still 1.
        if (entry.has_export)
            if (const auto run = state.library->function<CustomMenuCommand>(entry.export_name))
                run(main_window, folders, documents, pages, settings_file_name);
        break;
    }
    return 1;
}

void unload_custom_menu()
{
    CustomMenuState& state = custom_menu();
    // The window may be gone by logoff, in which case bar is null and the search is skipped.
    if (state.popup) {
        // The pop-up leaves the menu it was inserted into before it goes.
        const win::HMENU bar = win::IsWindow(state.window) ? win::GetMenu(state.window) : nullptr;
        // Looked for by its handle and not at the position it was inserted at, because items added
        // or removed since would have shifted it.
        for (int at = 0; bar && at < win::GetMenuItemCount(bar); ++at)
            if (win::GetSubMenu(bar, at) == state.popup) {
                win::RemoveMenu(bar, static_cast<win::UINT>(at), win::MF_BYPOSITION);
                win::DrawMenuBar(state.window);
                break;
            }
        // RemoveMenu detaches a pop-up without freeing it, so it must be destroyed separately.
        win::DestroyMenu(state.popup);
    }
    // With all three fields cleared, a second unload finds nothing to do and the next load starts
    // afresh.
    state.popup = nullptr;
    state.library.reset();
    state.window = nullptr;
}

void custom_menu_reset()
{
    // Assigning a fresh state releases the library through its unique_ptr, while the pop-up's
    // handle is dropped without being destroyed.
    custom_menu() = CustomMenuState {};
}
