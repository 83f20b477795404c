/*
 * Packs and unpacks statuses, words them, and holds the start-up flags and codec messages that the
 * kit shares. All of it sits in one process-wide state without a lock. The order is kit_startup,
 * kit_startup_level, then kit_view_open; a step taken too early is refused. Codec messages are
 * kept per object address and are read back through kit_driver_status_text.
 */
#include "platform/imaging/kit_state.h"
#include "platform/imaging/kit_status.h"
#include "platform/imaging/raster.h"

#include <map>

namespace imaging {

namespace {

struct KitState {
    bool started = false;
    bool level_started = false;
    bool view_open = false;
    // Keyed by address alone, so an entry not forgotten when its object goes would be found by a
    // later object at the same address.
    std::map<const void*, std::string> messages;
};

KitState& kit_status_state()
{
    // Made on first use, so it does not depend on the order in which other files' statics are set
    // up.
    static KitState kit;
    return kit;
}

const char* error_text(int number)
{
    switch (static_cast<KitError>(number)) {
    case KitError::not_started:
        return "Imaging kit not started";
    case KitError::no_memory:
        return "Not enough memory for the image";
    case KitError::cannot_open:
        return "Cannot open the image file";
    case KitError::unsupported:
        return "Image format not supported";
    case KitError::corrupt:
        return "Image data cannot be decoded";
    case KitError::too_large:
        return "Image has no size or is too large";
    case KitError::write_failed:
        return "Cannot write the image file";
    case KitError::no_module:
        return "Imaging module cannot be loaded";
    case KitError::bad_parameter:
        return "Invalid imaging parameter";
    case KitError::not_linked:
        return "Imaging filter not linked";
    case KitError::no_input:
        return "Imaging filter has no input";
    case KitError::no_page:
        return "No image page";
    case KitError::refused:
        return "Image conversion not possible";
    case KitError::small_buffer:
        return "Imaging work buffer too small";
    case KitError::no_driver:
        return "Scanner driver cannot be loaded";
    case KitError::device_failed:
        return "Scanner failed";
    case KitError::no_paper:
        return "No paper in the feeder";
    case KitError::text_too_long:
        return "Imaging text too long";
    case KitError::no_entry:
        return "Scanning module entry not found";
    }
    // Reached for numbers outside the enum, which a status from elsewhere may hold.
    return "Imaging error";
}

} // namespace

KitStatus kit_status(KitError error, std::uint16_t detail)
{
    // Goes through unsigned types so that the sign does not spill into other bits: unsupported
    // (-5) becomes 0xFFFB and, with detail 7, the status 0xFFFB0007.
    const auto high = static_cast<std::uint16_t>(static_cast<std::int16_t>(error));
    return static_cast<KitStatus>(static_cast<std::uint32_t>(high) << 16 | detail);
}

int kit_error_number(KitStatus status)
{
    if (status >= 0)
        return 0;
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(status) >> 16);
}

std::string kit_status_text(const void*, KitStatus status)
{
    if (status >= 0)
        return "No error";
    int number = kit_error_number(status);
    // For example, 0xFFFFFFF6 has -1 in its high half and -10 in its low half, so it reads as an
    // invalid parameter.
    if (number == -1) // the number stands in the low half
        number = static_cast<std::int16_t>(status & 0xFFFF);
    std::string text = error_text(number);
    return text.substr(0, 131);
}

KitStatus kit_driver_status_text(const void* object, KitStatus, std::string& text)
{
    auto& messages = kit_status_state().messages;
    const auto it = messages.find(object);
    // A null object is refused even if a message was stored under null.
    if (!object || it == messages.end() || it->second.empty())
        return kit_status(KitError::bad_parameter);
    text = it->second.substr(0, 255);
    return kit_ok;
}

void remember_message(const void* object, const std::string& text)
{
    kit_status_state().messages[object] = text;
}

void forget_messages(const void* object)
{
    kit_status_state().messages.erase(object);
}

KitStatus kit_startup()
{
    kit_status_state().started = true;
    return kit_ok;
}

KitStatus kit_startup_level(int level)
{
    if (!kit_status_state().started)
        return kit_status(KitError::not_started);
    // Higher levels are accepted, but the level itself is not kept.
    if (level < 1)
        return kit_status(KitError::bad_parameter);
    kit_status_state().level_started = true;
    return kit_ok;
}

void kit_shutdown_level()
{
    // Leaves the view flag alone, so kit_view_is_open can still answer true after this;
    // kit_shutdown clears it.
    kit_status_state().level_started = false;
}

// Codec messages outlive a shut-down; only forget_messages and status_reset remove them.
void kit_shutdown()
{
    kit_status_state().level_started = false;
    kit_status_state().started = false;
    kit_status_state().view_open = false;
}

bool kit_started()
{
    return kit_status_state().started && kit_status_state().level_started;
}

bool kit_view_open()
{
    if (!kit_started())
        return false;
    kit_status_state().view_open = true;
    return true;
}

void kit_view_close()
{
    kit_status_state().view_open = false;
}

bool kit_view_is_open()
{
    return kit_status_state().view_open;
}

void status_reset()
{
    // Assigning a fresh state drops the stored messages along with the flags.
    kit_status_state() = KitState {};
}

void kit_reset()
{
    kit_limit_page_bytes(0);
    filters_reset();
    palettes_reset();
    status_reset();
}

} // namespace imaging
