/*
 * Shows the modal print box and hands prints on through a table of function pointers, both working
 * on one process-wide state. The box procedure writes the copies and page flags there on OK, and
 * the later print calls read them back when their arguments ask for the last choice. The table has
 * to be connected before a print can get through; without the needed pointer a print returns an
 * error word, while the box still opens and shows "(none)" as its printer.
 */
#include "outside/taswprt/taswprt.h"

#include "outside/taswprt/printer_calls.h"
#include "outside/taswprt/taswprt_ids.h"
#include "platform/win/win.h"
#include "taswprt.rc.h"

#include <algorithm>
#include <optional>

using namespace win;

namespace {

// The print box's last choices, used by prints that ask for them.
struct TaswprtState {
    std::optional<TaswprtPrinterCalls> calls;
    int copies = 1;
    int annotations = 0;
    int identification = 0;
};

// The static is built on the first call, so the state is ready whichever function is used first.
TaswprtState& state()
{
    static TaswprtState module;
    return module;
}

constexpr int max_copies = 999;

struct BoxRequest {
    int kind = 0;
    std::string caption;
};

bool offers_page_choices(int kind)
{
    return kind == print_kind_pages || kind == print_kind_page_reference;
}

void show_printer(HWND dialog)
{
    std::string name;
    const auto& calls = state().calls;
    // An answer other than 1 discards whatever the call wrote into name.
    if (!calls || !calls->get_printer_name || calls->get_printer_name(name) != 1)
        name.clear();
    SetDlgItemText(dialog, IDC_PB_PRINTER, name.empty() ? "(none)" : name);
}

INT_PTR PrintBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        const auto& request = *from_lparam<BoxRequest>(lParam);
        // The request sits on TasPrintBox's stack and outlives the box because DialogBoxParam
        // returns only after it closes. The pointer is kept here because WM_COMMAND carries no
        // request, and IDOK needs its kind.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        SetWindowText(dialog, request.caption);
        show_printer(dialog);
        SetDlgItemInt(dialog, IDC_PB_COPIES, static_cast<UINT>(state().copies), FALSE);
        const bool pages = offers_page_choices(request.kind);
        for (const int id : {IDC_PB_ANNOTATIONS, IDC_PB_IDENTIFICATION})
            ShowWindow(GetDlgItem(dialog, id), pages ? SW_SHOW : SW_HIDE);
        CheckDlgButton(dialog, IDC_PB_ANNOTATIONS, pages && state().annotations ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_PB_IDENTIFICATION, pages && state().identification ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    const auto& calls = state().calls;
    switch (LOWORD(wParam)) {
    case IDC_PB_SETUP:
        // Setup may have changed the printer, so the name is read again, but only after an answer
        // of 1.
        if (calls && calls->printer_setup && calls->printer_setup(dialog) == 1)
            show_printer(dialog);
        return TRUE;
    case IDC_PB_PROPERTIES:
        if (calls && calls->printer_properties)
            calls->printer_properties(dialog);
        return TRUE;
    case IDOK: {
        const auto& request = *from_lparam<BoxRequest>(GetWindowLongPtr(dialog, DWLP_USER));
        BOOL number = FALSE;
        const UINT copies = GetDlgItemInt(dialog, IDC_PB_COPIES, &number, FALSE);
        // Empty or non-numeric text leaves number FALSE. Returning without EndDialog keeps the box
        // open and the stored choices as they were. A 0 must not be stored, since the print calls
        // take 0 to mean the stored value.
        if (!number || copies < 1 || copies > max_copies) {
            MessageBox(dialog, "Enter a number of copies from 1 to 999.", "Print", MB_OK | MB_ICONEXCLAMATION);
            return TRUE;
        }
        const bool pages = offers_page_choices(request.kind);
        state().copies = static_cast<int>(copies);
        // A kind without page choices stores 0 for both flags, replacing what an earlier page
        // print chose.
        state().annotations = pages && IsDlgButtonChecked(dialog, IDC_PB_ANNOTATIONS) == BST_CHECKED ? 1 : 0;
        state().identification = pages && IsDlgButtonChecked(dialog, IDC_PB_IDENTIFICATION) == BST_CHECKED ? 1 : 0;
        EndDialog(dialog, 1);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

std::string caption_of(const char* title_key, const char* title)
{
    const std::string key = title_key ? title_key : "";
    const std::string title_text = title ? title : "";
    const auto& calls = state().calls;
    // A key without message text becomes the caption itself. With the text "Print" and the title
    // "Display" the result is "Print Display"; with "Print %s now" it is "Print Display now". Just
    // the first %s is replaced.
    std::string text = calls && calls->message_text && !key.empty() ? calls->message_text(key.c_str()) : "";
    if (text.empty())
        text = key.empty() ? "Print" : key;
    if (const auto mark = text.find("%s"); mark != std::string::npos)
        return text.replace(mark, 2, title_text);
    return title_text.empty() ? text : text + " " + title_text;
}

// The word for a print with no printer forwards connected.
ErrorWord not_connected()
{
    return KelErr(__FILE__, __LINE__, "no printer functions", 1);
}

} // namespace

const TaswprtPrinterCalls* taswprt_connected_calls()
{
    // The pointer leads into the state itself, so it must not be kept across a disconnect or
    // taswprt_reset.
    const auto& calls = state().calls;
    return calls ? &*calls : nullptr;
}

void TaswprtSetPrinterCalls(const TaswprtPrinterCalls* calls)
{
    if (calls)
        state().calls = *calls;
    else
        state().calls.reset();
}

int TasPrintBox(HWND window, int kind, const char* title_key, const char* title)
{
    BoxRequest request {kind, caption_of(title_key, title)};
    const INT_PTR answer
        = DialogBoxParam(&taswprt_resources, "DIALOG_PRINT_BOX", window, PrintBoxProc, to_lparam(&request));
    // DialogBoxParam gives -1 when the box can't be opened, which counts as not confirmed.
    return answer == 1 ? 1 : 0;
}

ErrorWord TasPrintTextFile(HWND window, const char* file, int copies)
{
    const auto& calls = state().calls;
    if (!calls || !calls->print_text_file)
        return not_connected();
    return calls->print_text_file(window, file, copies == 0 ? state().copies : copies);
}

ErrorWord TasPrintList(HWND window, int list, int copies, int annotations, int identification)
{
    const auto& calls = state().calls;
    if (!calls || !calls->print_list)
        return not_connected();
    // The flags use -1 for the last choice because 0 is a real value for them, meaning off.
    return calls->print_list(window, list, copies == 0 ? state().copies : copies,
        annotations == -1 ? state().annotations : annotations,
        identification == -1 ? state().identification : identification);
}

void taswprt_reset()
{
    state() = TaswprtState();
}
