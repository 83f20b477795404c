// The kit's filter modules and pipelines. A module is loaded by name into a filter record;
// a record is driven through its entry procedure with its instance and a message: 272 links
// the filter's output to another record (none unlinks), 800 sets a text parameter, 801 an
// integer parameter, 784 asks a parameter's value (the filter may replace it). A run pulls
// the page from the first filter of a linked chain through to the last.
//
// Modules: "F_PIXIF" reads a file (its input is "[page],path"), "PIXMISIS" turns what
// reaches it into a kit page (its target), "FROMPIXM" feeds a kit page (its input) into a
// pipeline, cropped (286, 287, 256, 257), turned (274) and inverted (1507, one-bit pages),
// with the output form 259, 262 and
// 258, and "PIXFPACK" writes a file (1664 the path, 2311 the format; 784 on 259 answers the
// compression it writes). A chain "A|B|PIXFPACK" loads converters before the writer. Other
// modules (scanner drivers) may be registered by name.
//
//   FilterRecord reader {}, sink {};
//   kit_load_filter("F_PIXIF", reader);  kit_load_filter("PIXMISIS", sink);
//   kit_set_input(reader, ",/tmp/page.tif");  kit_set_target(sink, page.get());
//   filter_message(reader, kit_message_link, 0, &sink);
//   kit_run(reader, work_buffer);
//   filter_message(reader, kit_message_link, 0, nullptr);
#pragma once

#include "platform/imaging/kit_page.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace imaging {

inline constexpr int kit_message_link = 272;
inline constexpr int kit_message_link_second = 273;
inline constexpr int kit_message_query = 784;
inline constexpr int kit_message_text = 800;
inline constexpr int kit_message_integer = 801;

// The size of the work buffer every run is handed.
inline constexpr std::size_t kit_work_buffer_bytes = 8192;

class Filter;
struct FilterRecord;

// A text answer comes back through std::string*; a window travels as void*.
using FilterValue = std::variant<std::monostate, std::int32_t, std::string_view, std::int32_t*,
    const FilterRecord*, std::string*, void*>;
using FilterEntry = KitStatus (*)(Filter* instance, int message, int number, FilterValue value);

// Filled by the kit when a module is loaded; all zero when none is.
struct FilterRecord {
    FilterEntry entry = nullptr;
    std::uintptr_t reserved = 0;
    Filter* instance = nullptr;
    std::uintptr_t reserved2 = 0;
};

// A page travelling through a pipeline: its pixels and the tags that describe it.
struct PipelinePage {
    Raster raster;
    TagMap tags;
};

class Filter {
public:
    virtual ~Filter();
    Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    virtual KitStatus set_text(int number, std::string_view text);
    virtual KitStatus set_integer(int number, std::int32_t value);
    virtual KitStatus query(int number, std::int32_t& value);
    // A file path (reader), a kit page (source, sink) or nothing (clears).
    using Input = std::variant<std::monostate, std::string_view, KitPage*>;
    virtual KitStatus set_input(Input input);
    // The first filter of a run makes the page; the others take it.
    virtual KitStatus produce(PipelinePage& page, std::span<std::byte> work);
    virtual KitStatus consume(PipelinePage&& page, std::span<std::byte> work);
    // Any other message (scanner drivers answer many); refused unless a module takes it.
    virtual KitStatus command(int message, int number, FilterValue value);

    Filter* next = nullptr;
    Filter* second = nullptr; // a second output (273): gets a copy of every page a run ends with
    std::string message; // what the codec said about the last failure
};

KitStatus filter_message(const FilterRecord& record, int message, int number, FilterValue value);

// Loads a module or a chain ("A|B|C", each linked to the next) into a zeroed record.
KitStatus kit_load_filter(std::string_view names, FilterRecord& record);
// Unloads what the record holds and zeroes it.
KitStatus kit_unload_filter(FilterRecord& record);
KitStatus kit_set_input(const FilterRecord& record, Filter::Input input);
KitStatus kit_set_target(const FilterRecord& record, KitPage* page);
// Runs the pipeline that starts at the record, with a work buffer of at least
// kit_work_buffer_bytes bytes.
KitStatus kit_run(const FilterRecord& start, std::span<std::byte> work);

// The converter modules that turn a source's output into the form the request names (259
// compression, 262 photometric, 258 bits, 277 samples; 1685, 1687, 1688 flags), as "A|B"
// (at most 128 characters); empty when the writer takes the output as it is. A request the
// kit cannot meet is refused.
KitStatus kit_converters(const AttributeList& request, std::string& names);

// Decodes bytes (a TIFF or JPEG file) into a page, as the reader does with a file.
KitStatus kit_read_memory(std::span<const std::uint8_t> bytes, KitPage& page, std::string* message = nullptr);

// More modules by name, for the scanner drivers.
using ModuleFactory = std::function<std::unique_ptr<Filter>()>;
void kit_register_module(std::string_view name, ModuleFactory factory);

// Test switch: loading the named module fails from now on (empty: none fails).
void kit_fail_module_load(std::string_view name);

// Modules loaded and not yet unloaded, for tests.
int kit_loaded_modules();

} // namespace imaging
