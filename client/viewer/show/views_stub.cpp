// Temporary stand-ins for the page views until they land.
#include "client/viewer/show/views_used.h"

#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

// Draws nothing and returns 1 whatever the path, zoom or rotation.
int TasDisplayTIFF(std::string_view, double, int) { return 1; }
int TasDisplayJPEG(std::string_view, double, int) { return 1; }
int TasDisplayCOLD(std::string_view, std::string_view, std::string_view, double, std::span<const SearchHit>, char, std::int16_t, ErrorWord) { return 1; }
int TasDisplayASCII(std::string_view) { return 1; }
void TasFreeGraphicsDisplay() { }
int TasClearGraphicsDisplay(int) { return 1; }
int TasClearTextDisplay(int) { return 1; }
// SendMessage comes back only after the client has handled WM_MDICREATE, so the request can live
// on the stack. The message result is the new child's handle carried in an integer, which is why
// it is converted back.
win::HWND TasCreateMDIChild(win::HWND client, win::DWORD style)
{
    win::MDICREATESTRUCT request;
    request.szClass = "KelDisplay";
    // CW_USEDEFAULT leaves the child's place and size to Windows.
    request.x = request.y = request.cx = request.cy = win::CW_USEDEFAULT;
    request.style = style;
    return win::handle_from<win::HWND>(static_cast<std::uintptr_t>(
        win::SendMessage(client, win::WM_MDICREATE, 0, win::to_lparam(&request))));
}
void set_link_display(bool) { }
