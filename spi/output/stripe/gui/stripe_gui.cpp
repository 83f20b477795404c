/*
 * Shows a window whose dialog takes a CSV file, asks for a printer and runs the stripe_print
 * program with both. stripe_print_gui_main sets up the environment, checks that the program can be
 * opened, creates the window and its dialog, and handles messages until a quit is posted. The
 * print button leads to print_index_pages, which checks the file, lets the user choose a printer
 * and waits for the program to end before it reports the result. The handles and the program path
 * sit in one shared state, which must be filled before main_window_proc and run_stripe_print use
 * it.
 */
#include "spi/output/stripe/gui/stripe_gui.h"

#include "spi/output/stripe/gui/stripe_gui_ids.h"

#include "api/core/services/setup_env.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/print/spooler.h"
#include "platform/sys/spawn.h"
#include "platform/win/gdi/gdi_types.h"
#include "platform/win/win.h"

#include <cstdio>
#include <fstream>
#include <system_error>

using namespace win;

namespace {

constexpr const char* window_class = "STRIPE_PRINT_GUI";
constexpr int path_size = 256;

struct GuiState {
    HINSTANCE instance = nullptr;
    HWND main_window = nullptr;
    HWND dialog = nullptr;
    std::string program; // the full path of stripe_print
};

GuiState& gui()
{
    static GuiState state;
    return state;
}

void error_box(HWND owner, const std::string& text)
{
    MessageBox(owner, text, "Error", MB_OK | MB_ICONERROR);
}

void warning_box(const std::string& text)
{
    MessageBox(nullptr, text, "Error", MB_OK | MB_ICONWARNING);
}

void browse_for_csv(HWND dialog)
{
    OPENFILENAME request;
    request.hwndOwner = dialog;
    // The explicit length of 16 keeps the embedded nulls that separate label and pattern; without
    // it the string would end after "CSV files".
    request.lpstrFilter = std::string("CSV files\0*.csv\0", 16);
    request.nFilterIndex = 1;
    request.nMaxFile = path_size;
    request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    // When the user cancels, the field keeps its earlier text.
    if (GetOpenFileName(&request))
        SetDlgItemText(dialog, IDC_CSV_FILE, request.lpstrFile);
}

// A temporary file for one of stripe_print's streams, created at once so that the second
// name cannot be the first one again.
bool make_stream_file(std::string& path)
{
    if (KelTemp(path, "pb") != 0)
        return false;
    std::ofstream created(path, std::ios::binary);
    return static_cast<bool>(created);
}

// Runs stripe_print on the file and printer with an argument vector: a path or printer name
// that holds quotes or blanks stays one argument. The exit code, the start's error number
// when it could not be started, or -1 when a signal ended it.
int run_stripe_print(const std::string& csv_file, const std::string& printer, const std::string& output,
    const std::string& error)
{
    sys::SpawnPlan plan;
    plan.argv = {gui().program, csv_file, printer};
    // With the null device as input, a read in the program meets end of file at once instead of
    // waiting.
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(output);
    plan.error = sys::StreamSource::append_to(error);
    auto started = sys::spawn(plan);
    if (started.error != 0)
        return started.error;
    // Blocks until the program has ended, so its exit code is known before the caller decides
    // whether to keep the stream files.
    return started.process.wait().code;
}

void print_index_pages(HWND dialog)
{
    // Trimming comes first so that a field holding only blanks counts as empty.
    const std::string csv_file = cut_trailing_blanks(GetDlgItemText(dialog, IDC_CSV_FILE, path_size + 1));
    if (csv_file.empty()) {
        error_box(dialog, "Please specify a data file");
        return;
    }
    if (std::FILE* probe = std::fopen(csv_file.c_str(), "r")) {
        std::fclose(probe);
    } else {
        error_box(dialog, "Cannot open file");
        return;
    }

    PRINTDLG choice;
    choice.hwndOwner = dialog;
    choice.Flags = PD_NOPAGENUMS | PD_NOSELECTION;
    // Cancelling ends quietly here, before any temporary file has been created.
    if (!PrintDlg(&choice))
        return;

    std::string output;
    std::string error;
    // If the first file fails, the second is not tried; if the second fails, the first already
    // exists and has to be removed.
    if (!make_stream_file(output) || !make_stream_file(error)) {
        if (!output.empty())
            std::remove(output.c_str());
        error_box(dialog, "Could not create temporary stdout/stderr file");
        return;
    }
    const int code = run_stripe_print(csv_file, choice.device, output, error);
    if (code != 0) {
        // stripe_print's own messages are in the two files: they stay for the user.
        zun_logerr("stripe_print ended with %d; its output is kept in %s and %s", code, output.c_str(), error.c_str());
        char text[64];
        std::snprintf(text, sizeof text, "Program failed with error code [%ld]", static_cast<long>(code));
        error_box(dialog, text);
        return;
    }
    std::remove(output.c_str());
    std::remove(error.c_str());
    MessageBox(dialog, "Indexing pages have been submitted for printing", "Successful", MB_OK | MB_ICONINFORMATION);
}

INT_PTR index_dialog_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    // TRUE lets the system give the focus to the dialog's first control.
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_BROWSE_CSV:
            browse_for_csv(dialog);
            return TRUE;
        // Escape arrives here as well as the button, since IsDialogMessage turns that key into
        // IDCANCEL.
        case IDCANCEL:
            PostQuitMessage(0);
            return TRUE;
        case IDC_PRINT_INDEX:
            print_index_pages(dialog);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

LRESULT main_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        // Sizing messages can arrive before the dialog has been created. Afterwards the dialog is
        // stretched over the whole client area, whose width is in the low word and height in the
        // high word.
        if (gui().dialog)
            MoveWindow(gui().dialog, 0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                HIWORD(static_cast<std::uintptr_t>(lParam)), TRUE);
        return 0;
    // Not passed to DefWindowProc, which would destroy the window at once; stripe_print_gui_main
    // destroys it after the loop has ended.
    case WM_CLOSE:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

void centre_on_screen(HWND window)
{
    RECT frame;
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Half of the space left over goes on each side: a window 400 wide on a screen 1920 wide
    // starts at 760.
    MoveWindow(window, (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
        width, height, FALSE);
}

} // namespace

// Cuts spaces and tabs at the end only; leading blanks stay, and a text of nothing but blanks
// becomes empty.
std::string cut_trailing_blanks(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(0, end));
}

std::string stripe_print_program(std::string_view omra)
{
    std::string root(omra);
    // Drops trailing separators of both kinds so that exactly one slash joins the parts:
    // "/opt/x//" gives "/opt/x/bin/stripe_print", and "/" gives "/bin/stripe_print".
    while (!root.empty() && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    return root + "/bin/stripe_print";
}

int stripe_print_gui_main(HINSTANCE instance)
{
    GuiState& state = gui();
    // Clears whatever an earlier run in the same process left behind.
    state = GuiState {};
    state.instance = instance;

    if (KelSetupWinEnv("trelm.ini") != 0) {
        error_box(nullptr, "Could not setup environment from trelm.ini");
        return 1;
    }
    const std::optional<std::string> omra = zun_getenv("OMRA");
    if (!omra) {
        error_box(nullptr, "OMRA environment is not set");
        return 1;
    }
    state.program = stripe_print_program(*omra);
    // Opening for reading shows only that the file is there and readable; a program that cannot be
    // started is reported later through the code from run_stripe_print.
    if (std::FILE* probe = std::fopen(state.program.c_str(), "r")) {
        std::fclose(probe);
    } else {
        error_box(nullptr, "Cannot find barcode printing program [" + state.program + "]");
        return 1;
    }
    UsePrinterCatalogue();

    WNDCLASS main_class;
    main_class.style = CS_HREDRAW | CS_VREDRAW;
    main_class.lpfnWndProc = main_window_proc;
    main_class.hInstance = instance;
    main_class.hIcon = LoadIcon(instance, IDI_STRIPE_PRINT_GUI);
    main_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Win32 takes a system colour plus 1 as a class brush, so that colour number 0 differs from a
    // null brush.
    main_class.hbrBackground = handle_from<HBRUSH>(COLOR_APPWORKSPACE + 1);
    main_class.lpszClassName = window_class;
    if (!RegisterClass(main_class)) {
        warning_box("Error registering window ");
        return 1;
    }

    state.main_window = CreateWindow(window_class, window_class,
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!state.main_window) {
        warning_box("Window creation failed");
        UnregisterClass(window_class, instance);
        return 1;
    }
    state.dialog = CreateDialogParam(instance, DIALOG_PRINT_INDEX_PAGE, state.main_window, index_dialog_proc);
    // Undoes the steps so far in reverse order, then clears the state so that no handle of a
    // destroyed window remains.
    if (!state.dialog) {
        warning_box("Can't create DIALOG_PRINT_INDEX_PAGE");
        DestroyWindow(state.main_window);
        UnregisterClass(window_class, instance);
        state = GuiState {};
        return 1;
    }
    centre_on_screen(state.main_window);

    MSG message;
    // Ends on 0, which means the quit message, and on -1, which means an error.
    while (GetMessage(&message, nullptr, 0, 0) > 0) {
        // Handles keys such as Tab and Enter for the modeless dialog. A message it has processed
        // must not be dispatched a second time.
        if (IsDialogMessage(state.dialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    // The window goes first because a class cannot be unregistered while a window of it exists.
    DestroyWindow(state.main_window);
    UnregisterClass(window_class, instance);
    state = GuiState {};
    return 0;
}

void stripe_print_gui_reset()
{
    // Only forgets the handles and the program path; it destroys no window.
    gui() = GuiState {};
}
