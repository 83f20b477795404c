/*
 * Puts message boxes and common dialogs to the host and checks or completes what comes back. Each
 * call disables the owner's top-level window while the host asks, then turns the answer into the
 * platform's result. The file, print and font dialogs reset a shared error code on entry, so
 * CommDlgExtendedError speaks of the latest of them; message boxes and the folder browser leave it
 * alone. The print dialog also consults an installed printer layer before and after the host.
 */
#include "platform/win/common_dialogs.h"

#include "platform/win/constants.h"
#include "platform/win/state.h"
#include "platform/win/window.h"

#include <algorithm>
#include <utility>

namespace win {

using namespace detail;

namespace {

// While a box or dialog of the host is up its owner takes no input, as under a modal dialog.
class OwnerDisabled {
public:
    // Disables the top-level window, so a control passed as owner blocks its whole window. One
    // that is already disabled is forgotten, which keeps a nested dialog from enabling it while
    // the outer one is still up.
    explicit OwnerDisabled(HWND owner)
        : owner_(owner ? GetAncestor(owner, GA_ROOT) : nullptr)
    {
        if (owner_ && IsWindowEnabled(owner_))
            EnableWindow(owner_, FALSE);
        else
            owner_ = nullptr;
    }
    ~OwnerDisabled()
    {
        // The owner may have been destroyed while the host was asking.
        if (owner_ && IsWindow(owner_))
            EnableWindow(owner_, TRUE);
    }
    OwnerDisabled(const OwnerDisabled&) = delete;
    OwnerDisabled& operator=(const OwnerDisabled&) = delete;

private:
    // The window to enable again, or null when there is nothing to undo.
    HWND owner_;
};

void set_name_offsets(OPENFILENAME& request)
{
    const std::string& file = request.lpstrFile;
    const std::size_t first_null = file.find('\0');
    // Several files: the folder ends at the first null and the names follow, so "C:\docs", null,
    // "a.txt" gives offset 8. No single extension or title applies.
    if (first_null != std::string::npos) {
        request.nFileOffset = static_cast<WORD>(first_null + 1);
        request.nFileExtension = 0;
        return;
    }
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = file.rfind('.');
    request.nFileOffset = static_cast<WORD>(name);
    // For "C:\docs\a.txt" the name starts at 8 and the extension at 10. A dot before the name
    // belongs to a folder, as in "C:\v1.2\notes", and gives 0.
    request.nFileExtension
        = static_cast<WORD>(dot == std::string::npos || dot < name ? 0 : dot + 1);
    request.lpstrFileTitle = file.substr(name);
}

BOOL file_dialog(OPENFILENAME* request, bool save)
{
    State& s = state();
    s.common_dialog_error = 0;
    if (!request)
        return FALSE;
    // The host works on a copy, so a cancel or an answer that is too long leaves the caller's
    // request untouched.
    OPENFILENAME answer = *request;
    {
        OwnerDisabled disabled(request->hwndOwner);
        if (!host().file_dialog(answer, save))
            return FALSE;
    }
    const bool multiple = answer.lpstrFile.find('\0') != std::string::npos;
    // A list of names ends in two nulls, a single path in one: with nMaxFile 260 a path of 259
    // characters fits, a list only up to 258.
    if (answer.lpstrFile.size() + (multiple ? 2 : 1) > request->nMaxFile) {
        s.common_dialog_error = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    set_name_offsets(answer);
    *request = std::move(answer);
    return TRUE;
}

} // namespace

std::vector<int> MessageBoxButtons(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

int MessageBoxDefaultButton(UINT type)
{
    const std::vector<int> buttons = MessageBoxButtons(type);
    const std::size_t index = (type & MB_DEFMASK) >> 8;
    // The shift turns the flag into an index: MB_YESNO with MB_DEFBUTTON2 gives 1, IDNO.
    // MB_DEFBUTTON3 there points past the end and falls back to IDYES.
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxEscapeAnswer(UINT type)
{
    const std::vector<int> buttons = MessageBoxButtons(type);
    if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end())
        return IDCANCEL;
    return buttons.size() == 1 ? buttons.front() : 0;
}

BOOL MessageBeep(UINT type)
{
    CurrentHost().beep(type);
    return TRUE;
}

int MessageBox(HWND owner, std::string_view text, const char* caption, UINT type)
{
    MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = caption ? caption : "Error";
    request.type = type;
    int answer = 0;
    {
        OwnerDisabled disabled(owner);
        answer = host().message_box(request);
    }
    const std::vector<int> buttons = MessageBoxButtons(type);
    // An answer that the box does not offer counts as no answer.
    return std::find(buttons.begin(), buttons.end(), answer) != buttons.end() ? answer : 0;
}

BOOL GetOpenFileName(OPENFILENAME* request)
{
    return file_dialog(request, false);
}

BOOL GetSaveFileName(OPENFILENAME* request)
{
    return file_dialog(request, true);
}

DWORD CommDlgExtendedError()
{
    return state().common_dialog_error;
}

std::optional<std::string> SHBrowseForFolder(BROWSEINFO* request)
{
    if (!request)
        return std::nullopt;
    std::optional<std::string> folder;
    {
        OwnerDisabled disabled(request->hwndOwner);
        folder = host().browse_for_folder(*request);
    }
    if (folder) {
        const std::string& path = *folder;
        // Trailing separators are skipped to find the last name: in "C:\docs\" end is 6 and slash
        // is 2, so four characters from 3 give "docs". A path of separators alone is shown whole.
        const std::size_t end = path.find_last_not_of("/\\");
        const std::size_t slash
            = end == std::string::npos ? std::string::npos : path.find_last_of("/\\", end);
        request->pszDisplayName = end == std::string::npos
            ? path
            : path.substr(slash == std::string::npos ? 0 : slash + 1,
                end + 1 - (slash == std::string::npos ? 0 : slash + 1));
    }
    return folder;
}

namespace {

// Returns a reference so that SetPrintDialogPrinters can swap the pointer in place. The object is
// not owned and has to outlive its installation.
PrintDialogPrinters*& print_dialog_printers()
{
    static PrintDialogPrinters* printers = nullptr;
    return printers;
}

} // namespace

PrintDialogPrinters* SetPrintDialogPrinters(PrintDialogPrinters* printers)
{
    return std::exchange(print_dialog_printers(), printers);
}

BOOL PrintDlg(PRINTDLG* request)
{
    state().common_dialog_error = 0;
    if (!request)
        return FALSE;
    // Read once, so the same printer layer offers the names and completes the choice even if
    // another is installed meanwhile.
    PrintDialogPrinters* printers = print_dialog_printers();
    if (printers)
        request->printers = printers->printer_names();
    // Stays in force to the end of the function, so the owner is still disabled while the printer
    // layer completes the choice.
    OwnerDisabled disabled(request->hwndOwner);
    if (!host().print_dialog(*request))
        return FALSE;
    if (printers && !printers->complete(*request)) {
        state().common_dialog_error = PDERR_PRINTERNOTFOUND;
        return FALSE;
    }
    return TRUE;
}

BOOL ChooseFont(CHOOSEFONT* request)
{
    state().common_dialog_error = 0;
    if (!request)
        return FALSE;
    OwnerDisabled disabled(request->hwndOwner);
    // The host fills the caller's structure directly, with no copy in between as for files.
    return host().choose_font(*request) ? TRUE : FALSE;
}

} // namespace win
