// Annotation records as the server sends them: the record read from any bytes, its text
// from the rest, at a resolution and scale from the first bytes, turned into the viewer's
// item, back into record fields, and into the lines of the notes file. Shapes stay in the
// bitmap table, lines run left to right, and every note line is one wrapped line.
#include "api/core/wire/static_records.h"
#include "api/core/wire/wire_record.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/annotation/annotation_units.h"
#include "client/viewer/raster/device_resolution.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    set_device_dpi(10 + data[0] * 5, 10 + data[1] * 5);
    set_draw_scale(0.05 + data[2] / 32.0);
    data += 3;
    size -= 3;

    std::size_t at = 0;
    PacketBuffer buffer;
    buffer.set_byte_source([&]() -> int { return at < size ? data[at++] : -1; });
    ann_t record = WireRecord<ann_t>::unpack(buffer);
    const std::string_view text(reinterpret_cast<const char*>(data) + at, size - at);

    ann_t pixels = record;
    ann_from_mils(pixels);
    const AnnotationItem item = annotation_item_of(pixels, text, 3, -7, (size & 1) != 0);
    if (item.shape < 0 || item.shape >= checkmark_shape_count)
        __builtin_trap();
    if (item.kind == 'U' && item.rectangle.left > item.rectangle.right)
        __builtin_trap();
    if (item.kind == 'C' && checkmark_side(item.shape) > 32)
        __builtin_trap();

    ann_t back = record;
    annotation_fields_of(item, back);
    ann_to_mils(back);

    image_t page;
    page.image_comp = static_cast<char>(record.ann_color);
    const int width = 1 + (record.ann_code2 & 0xFF);
    const std::string lines = annotation_note_lines(record, page, text, "\x01", record.ann_code1 & 0xFF, width);
    if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0)
        __builtin_trap();
    // Every line after the heading (whose fields may hold line ends of their own) is one
    // wrapped line of at most the width (a carriage return of the text may come on top).
    const std::string heading = annotation_note_lines(record, page, {}, "\x01", record.ann_code1 & 0xFF, width);
    if (lines.compare(0, heading.size(), heading) != 0)
        __builtin_trap();
    std::size_t start = heading.size();
    for (std::size_t end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2)
        if (end - start > static_cast<std::size_t>(width) + 1)
            __builtin_trap();
    device_resolution_reset();
    return 0;
}
