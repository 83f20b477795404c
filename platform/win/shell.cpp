/*
 * Packs the arguments of each desktop call into a request and hands it to the current host. The
 * host's answer goes back unchanged for a shell request, and as TRUE or FALSE for help.
 */
#include "platform/win/shell.h"

#include "platform/win/state.h"

namespace win {

using namespace detail;

INT_PTR ShellExecute(HWND owner, std::string_view verb, std::string_view file,
    std::string_view parameters, std::string_view directory, int show)
{
    ShellRequest request;
    request.owner = owner;
    request.verb = verb;
    request.file = file;
    request.parameters = parameters;
    request.directory = directory;
    request.show = show;
    return host().shell_execute(request);
}

INT_PTR ShowInFolder(HWND owner, std::string_view file)
{
    // Only the verb tells the host that the file is to be shown rather than opened.
    return ShellExecute(owner, show_in_folder_verb, file, "", "", SW_SHOWNORMAL);
}

BOOL WinHelp(HWND owner, std::string_view help_file, UINT command, ULONG_PTR data)
{
    HelpRequest request;
    request.owner = owner;
    request.file = help_file;
    request.command = command;
    request.data = data;
    return host().help(request) ? TRUE : FALSE;
}

BOOL WinHelp(HWND owner, std::string_view help_file, UINT command, std::string_view key)
{
    HelpRequest request;
    request.owner = owner;
    request.file = help_file;
    request.command = command;
    // The text goes into key, and data keeps its initial value.
    request.key = key;
    return host().help(request) ? TRUE : FALSE;
}

BOOL HtmlHelp(
    HWND owner, std::string_view file, UINT command, DWORD_PTR data, const HH_POPUP* popup)
{
    HelpRequest request;
    // Both help viewers share one request type; this flag tells them apart.
    request.html = true;
    request.owner = owner;
    request.file = file;
    request.command = command;
    request.data = data;
    // Without a record, the request's popup stays as it was constructed.
    if (popup)
        request.popup = *popup;
    return host().help(request) ? TRUE : FALSE;
}

} // namespace win
