/*
 * Starts and stops the imaging kit and turns its negative statuses into error numbers and message
 * boxes. TasPixmInit brings the kit up in two steps, and TasPixmFree takes them down in reverse
 * order. Check builds the box text from the kit's own words, and one shared flag stops a second
 * box while the first is open.
 */
#include "client/viewer/kit/kit_start.h"

#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct KitBox {
    bool showing = false;
};

KitBox& box()
{
    static KitBox state;
    return state;
}

} // namespace

int TasPixmInit()
{
    imaging::kit_startup();
    const imaging::KitStatus status = imaging::kit_startup_level(1);
    if (Check(nullptr, status, 1)) {
        imaging::kit_shutdown();
        return 0;
    }
    return 1;
}

int TasPixmFree()
{
    imaging::kit_shutdown_level();
    imaging::kit_shutdown();
    return 1;
}

int Check(const void* object, imaging::KitStatus status, int show)
{
    if (status >= 0)
        return 0;
    auto word = static_cast<std::uint32_t>(status);
    const std::uint32_t high = word >> 16;
    // Without an object, a status such as 0x80050000 becomes 0xFFFF8005; the number is -32763
    // either way, taken from whichever half holds it.
    if (high != 0xFFFF && !object) {
        // The number moves to the low half.
        word = high | 0xFFFF0000u;
        status = static_cast<imaging::KitStatus>(word);
    }
    const int number = (word >> 16) == 0xFFFF ? static_cast<std::int16_t>(word & 0xFFFF)
                                              : static_cast<std::int16_t>(word >> 16);
    if (box().showing)
        return number;
    // A message box runs its own message loop, so other window code can call Check again before
    // this call ends.
    box().showing = true;
    const std::string text = imaging::kit_status_text(object, status).substr(0, 131);
    std::string driver_text;
    bool with_driver = false;
    if (object) {
        const auto driver_status = static_cast<imaging::KitStatus>((word & 0xFFFF) | 0xFF800000u);
        with_driver = imaging::kit_driver_status_text(object, driver_status, driver_text) >= 0;
    }
    char message[512];
    if (with_driver)
        std::snprintf(message, sizeof message, "%s\n%s (%d)", text.c_str(), driver_text.substr(0, 255).c_str(), number);
    else
        std::snprintf(message, sizeof message, "%s (%d)", text.c_str(), number);
    if (show)
        win::MessageBox(nullptr, message, "ISIS Error", win::MB_OK | win::MB_TASKMODAL);
    box().showing = false;
    return number;
}

void kit_start_reset()
{
    box() = KitBox {};
}
