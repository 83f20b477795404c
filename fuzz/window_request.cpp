// A request from another process to this thread's windows (find, post, send, copy data),
// answered with one window of a program class and one message-only window present.
#include "platform/win/state.h"
#include "platform/win/win.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace win;
    static const bool ready = [] {
        WNDCLASS inbox;
        inbox.lpfnWndProc = DefWindowProc;
        inbox.lpszClassName = "KelInbox";
        RegisterClass(inbox);
        return true;
    }();
    (void)ready;
    if (!FindWindow("KelInbox", nullptr))
        CreateWindowEx(0, "KelInbox", "Inbox", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
            nullptr, nullptr, nullptr);
    if (!FindWindowEx(HWND_MESSAGE, nullptr, "KelInbox", nullptr))
        CreateWindowEx(
            0, "KelInbox", "Queue", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const std::vector<std::uint8_t> body(data, data + size);
    const std::vector<std::uint8_t> reply = detail::answer_request(body);
    if (reply.size() != 8 && reply.size() != 9)
        __builtin_trap();
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) { }
    return 0;
}
