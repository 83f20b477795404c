// Module state shared between the kit's files (private to platform/imaging).
#pragma once

#include <memory>
#include <string>

namespace imaging {

class Filter;
struct FilterRecord;

// Loads a module made elsewhere in the kit (a scanner driver) into a zeroed record.
std::int32_t kit_adopt_filter(std::unique_ptr<Filter> filter, FilterRecord& record);

// What a codec said about an object's last failure, for the driver-level text.
void remember_message(const void* object, const std::string& text);
void forget_messages(const void* object);

void filters_reset();
void palettes_reset();
void status_reset();

} // namespace imaging
