// The texts of the server's trap requests, as the client's trap handler reads them: the
// first byte picks the request (question, CD, cabinet password, message box, progress),
// the rest is the server's text. No window answers, so every box and dialog gives up at
// once; the fields must stay within their sizes and the answer within the text's.
#include "api/core/services/errors.h"
#include "client/lib/taswcf/trap.h"
#include "client/lib/taswcf/wait_box.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr int requests[] = {258, 259, 260, 262, 251, 273};
    const int request = requests[data[0] % (sizeof requests / sizeof requests[0])];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::optional<WaitProgress> progress = wait_progress_of(text);
    if (progress && (progress->count < 0 || progress->count > progress->total || progress->total > 65535))
        __builtin_trap();
    trap_set_cab_security([](win::HWND, std::string&, std::string& key, std::string&) {
        key += "|more";
        return 1;
    });
    TasHandleError(static_cast<ErrorWord>(request) << 16, text);
    if (text.size() > 1024)
        __builtin_trap();
    TasWaitClose();
    return 0;
}
