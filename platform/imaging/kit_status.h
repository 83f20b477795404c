// Statuses of the imaging kit: every kit call answers a 32-bit status; a negative one is an
// error whose number (a negative 16-bit value) stands in the high half, with a detail (the
// codec's own code, or 0) in the low half. The kit's texts describe both.
//
//   const KitStatus status = imaging::kit_run(reader, work);
//   if (status < 0) show(imaging::kit_status_text(nullptr, status));
#pragma once

#include <cstdint>
#include <string>

namespace imaging {

using KitStatus = std::int32_t;

enum class KitError : std::int16_t {
    not_started = -2, // the kit or its view module is not open
    no_memory = -3,
    cannot_open = -4, // the input file cannot be opened or read
    unsupported = -5, // a format, compression or layout the kit does not handle
    corrupt = -6, // the file's data cannot be decoded
    too_large = -7, // a page of no size or beyond the kit's page limit
    write_failed = -8,
    no_module = -9, // no module of that name, or it failed to load
    bad_parameter = -10,
    not_linked = -11, // a run from a filter whose output leads nowhere
    no_input = -12, // a filter without its input or target
    no_page = -13,
    refused = -14, // a conversion the kit cannot make
    small_buffer = -15, // a work buffer below the kit's minimum
    no_driver = -16, // no scanner driver of that name, or it cannot be opened
    device_failed = -17, // the scanner failed or went away
    no_paper = -18, // the feeder is empty
    text_too_long = -19, // a text (a pipe description) beyond its buffer
    no_entry = -4594, // an entry of a scanning module cannot be found
};

inline constexpr KitStatus kit_ok = 0;

KitStatus kit_status(KitError error, std::uint16_t detail = 0);
// The error number of a status (its high half as a signed value); 0 for a status that is
// not negative.
int kit_error_number(KitStatus status);

// The kit's text for a status (at most 131 characters). The object is the filter, page or
// list the status came from, or null.
std::string kit_status_text(const void* object, KitStatus status);
// The text of a driver-level status (the low half of a status with the top nine bits set):
// what the codec said about the object's last failure. A negative answer when the object
// has nothing to say. The text is at most 255 characters.
KitStatus kit_driver_status_text(const void* object, KitStatus status, std::string& text);

// Start-up and shut-down of the kit: the first start-up, the second with its level, and the
// matching shut-downs. Every other call needs both start-ups.
KitStatus kit_startup();
KitStatus kit_startup_level(int level);
void kit_shutdown_level();
void kit_shutdown();
bool kit_started();

// The view module (painting and pages for display): opened once the kit is started.
bool kit_view_open();
void kit_view_close();
bool kit_view_is_open();

// Every start-up, module, switch and palette forgotten (process start state, for tests).
void kit_reset();

} // namespace imaging
