// Stamp records as the server sends them: the record read from any bytes and its attributes
// ("<colour> <size>") read as the toolbar and the maintenance dialog read them. The colour is
// a number or nothing, the size word is bounded and lies within the attributes, and the
// text size made of it is one the toolbar takes.
#include "api/core/wire/static_records.h"
#include "api/core/wire/wire_record.h"
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_toolbar.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    PacketBuffer buffer;
    buffer.set_byte_source([&]() -> int { return at < size ? data[at++] : -1; });
    const abva_t record = WireRecord<abva_t>::unpack(buffer);
    const std::string_view rest(reinterpret_cast<const char*>(data) + at, size - at);

    for (const std::string_view attributes : {record.abva_value2.view(), rest}) {
        const StampAttributes read = stamp_attributes_of(attributes);
        if (read.size) {
            if (!read.colour || read.size->empty() || read.size->size() > 15)
                __builtin_trap();
            if (attributes.find(*read.size) == std::string_view::npos)
                __builtin_trap();
            const int points = TasAnnValidTextSize(*read.size);
            if (points < 4 || points > 144)
                __builtin_trap();
        }
        if (read.colour && attributes.find_first_of("0123456789") == std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}
