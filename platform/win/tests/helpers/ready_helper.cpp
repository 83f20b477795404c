// A program for the readiness tests: it holds the mutex "alive" in the folder it is given
// for as long as it runs, so that a test can tell that it still runs and wait for its end
// without a timed wait, and it waits for the test through the mutex "release".
//
//   ready_helper signal <folder>   says it is ready, then waits until released
//   ready_helper fail <folder>     ends with 768 before it is ready
//   ready_helper never <folder>    waits until released without saying it is ready
//   ready_helper window <folder>   a message-only window "ReadyHelper" and its message loop,
//                                  until the window is closed
#include "platform/sys/exit_code.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"
#include "platform/win/win.h"

#include <cstdlib>
#include <string>

namespace {

using namespace win;

LRESULT HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        win::DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        win::PostQuitMessage(0);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

void wait_for_release(const std::string& folder)
{
    sys::NamedMutex release("release", folder);
    release.lock();
}

int run_window()
{
    WNDCLASS helper;
    helper.lpfnWndProc = HelperProc;
    helper.lpszClassName = "ReadyHelper";
    win::RegisterClass(helper);
    win::CreateWindowEx(0, "ReadyHelper", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!win::ListenToOtherProcesses())
        return 2;
    MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0) > 0)
        win::DispatchMessage(&msg);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    sys::NamedMutex alive("alive", folder);
    if (alive.lock() != sys::MutexWait::acquired)
        return 1;
    if (mode == "signal") {
        sys::signal_ready();
        wait_for_release(folder);
        return 0;
    }
    if (mode == "fail")
        return sys::encode_exit_code(768);
    if (mode == "never") {
        wait_for_release(folder);
        return 0;
    }
    if (mode == "window")
        return run_window();
    return 1;
}
