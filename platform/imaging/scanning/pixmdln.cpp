// The kit's scanning module "pixmdln": ISIS drivers over SANE devices (libsane), one driver
// "SANE <device>" per device, registered with the kit while the module is loaded.
//   1300 paper source   "source": flatbed 2, feeder 3, a duplex feeder 4
//   1283 feeder flags   bit 1 and bit 16 (the feeder status can be asked) with a feeder
//   277, 258            "mode" and "depth": line art 1 and 1, grey 1 and 8, colour 3 and 8
//   282                 "resolution"
//   1294 paper size     the standard sizes within the device's scan area ("tl-x" ... "br-y")
//   1282 brightness     "brightness"
// In a feeder batch (1293 set to 1) the next page is started as soon as one is read, so
// that the feeder status tells whether the feeder holds another.
#include "base/ini_file.h"
#include "platform/imaging/isis.h"

#include <dlfcn.h>
#include <sane/sane.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

using namespace imaging;

// SANE is initialised once and never left: its backends keep blocks of their configuration
// while loaded. The first SANE driver pins this module, and with it libsane.
bool sane_started()
{
    // A function-local static, so the work happens at the first call and its outcome is kept: a
    // failed start is not tried again in this process.
    static const bool ready = [] {
        // The address of this function leads dladdr to the module's own path. RTLD_NOLOAD then
        // loads nothing new but adds RTLD_NODELETE to the module already in memory, and the handle
        // is deliberately left open.
        Dl_info self {};
        if (dladdr(reinterpret_cast<void*>(&sane_started), &self) && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        SANE_Int version = 0;
        // No authorisation callback is given, so a device that wants a user name and password has
        // no way to ask for them.
        return sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }();
    return ready;
}

// Put before the device name by sane_driver_names and taken off again by open_sane_driver; the
// trailing space belongs to it.
constexpr std::string_view driver_prefix = "SANE ";

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string lower_text(std::string_view in)
{
    std::string out(in);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Finds the word anywhere in the text, ignoring case, so "ADF Duplex" has both "adf" and "duplex".
// Device texts differ in wording, and this is how they are sorted into the kit's few codes.
bool has_word(std::string_view text, std::string_view word)
{
    return lower_text(text).find(lower_text(word)) != std::string::npos;
}

struct PaperSize {
    const char* name;
    double width_mm;
    double height_mm;
};

// The order shows outside: allowed() numbers the sizes that fit in this sequence, so moving a row
// changes the codes programs see.
constexpr PaperSize paper_sizes[] = {
    {"US Letter", 215.9, 279.4},
    {"US Legal", 215.9, 355.6},
    {"A4", 210.0, 297.0},
    {"A5", 148.0, 210.0},
    {"A6", 105.0, 148.0},
    {"B5", 176.0, 250.0},
    {"Executive", 184.2, 266.7},
    {"Business Card", 88.9, 50.8},
};

// One open SANE device. Most tag values are read from and written to the device's options at each
// call instead of being cached; the batch flag, the paper size name and the state of the current
// page are kept here. scan_page starts a page if none is waiting, then read_page collects it.
class SaneDriver final : public IsisDriver {
public:
    ~SaneDriver() override
    {
        if (handle_) {
            stop();
            sane_close(handle_);
        }
    }

    // SANE's words when the device cannot be opened; empty when it is.
    std::string open(const std::string& device)
    {
        // The first use of SANE may happen here, when a program opens a driver by a remembered
        // name without listing the devices first.
        if (!sane_started())
            return "SANE cannot be started";
        const SANE_Status status = sane_open(device.c_str(), &handle_);
        if (status != SANE_STATUS_GOOD) {
            // Keeps the handle null after a failure, so the destructor does not close a device
            // that was not opened.
            handle_ = nullptr;
            const char* text = sane_strstatus(status);
            // The text must not be empty, since the caller takes an empty one for success.
            return text && *text ? text : "The device cannot be opened";
        }
        return {};
    }

    KitStatus initialize() override { return handle_ ? kit_ok : kit_status(KitError::no_driver); }

    KitStatus get_integer(int tag, int, std::int32_t& value) override
    {
        switch (tag) {
        case isis_tag_paper_source: {
            const auto current = read_text(option("source"));
            // A device without a readable source option counts as a flatbed.
            value = current ? source_code(*current) : 2;
            return kit_ok;
        }
        case isis_tag_feeder_flags:
            value = has_feeder() ? (2 | 0x10000) : 0;
            return kit_ok;
        case tag_samples_per_pixel:
            value = has_word(read_text(option("mode")).value_or(""), "color") ? 3 : 1;
            return kit_ok;
        case tag_bits_per_sample:
            value = bits_per_sample();
            return kit_ok;
        case tag_planar:
            value = 1;
            return kit_ok;
        case isis_tag_batch:
            value = batch_ ? 1 : 0;
            return kit_ok;
        case isis_tag_resolution:
        case isis_tag_brightness: {
            const auto number = read_number(option(tag == isis_tag_resolution ? "resolution" : "brightness"));
            if (!number)
                return kit_status(KitError::bad_parameter);
            // Rounded rather than cut, because a fixed-point option can read slightly low: 299.99
            // gives 300.
            value = static_cast<std::int32_t>(std::lround(*number));
            return kit_ok;
        }
        default:
            return kit_status(KitError::bad_parameter);
        }
    }

    KitStatus get_text(int tag, int, std::string& text) override
    {
        if (tag != isis_tag_paper_size)
            return kit_status(KitError::bad_parameter);
        // The name last accepted by set_text, not read back from the device; empty until a size
        // has been set.
        text = paper_size_;
        return kit_ok;
    }

    KitStatus set_integer(int tag, std::int32_t value) override
    {
        switch (tag) {
        case isis_tag_paper_source: {
            // Several sources can share a code, and the first in the device's order wins: with
            // "ADF Front" and "ADF Back", the value 3 selects "ADF Front".
            for (const std::string& each : text_list(option("source"))) {
                if (source_code(each) == value)
                    return write_text(option("source"), each) ? kit_ok : kit_status(KitError::device_failed);
            }
            return kit_status(KitError::bad_parameter);
        }
        case tag_samples_per_pixel:
            return set_mode(value == 3 ? "color" : "gray", value == 3 ? 8 : bits_per_sample());
        case tag_bits_per_sample:
            if (value != 1 && value != 8)
                return kit_status(KitError::bad_parameter);
            return value == 1 ? set_mode("lineart", 1) : set_mode("gray", 8);
        case isis_tag_batch:
            // Only sets the flag; the starting of pages ahead happens in scan_page.
            batch_ = value != 0;
            return kit_ok;
        case isis_tag_resolution:
        case isis_tag_brightness:
            return write_number(option(tag == isis_tag_resolution ? "resolution" : "brightness"), value)
                ? kit_ok
                : kit_status(KitError::bad_parameter);
        default:
            return kit_status(KitError::bad_parameter);
        }
    }

    KitStatus set_text(int tag, std::string_view text) override
    {
        if (tag != isis_tag_paper_size)
            return kit_status(KitError::bad_parameter);
        // Searches just the sizes within the scan area, so a known size that is too large is
        // refused like an unknown one. Case does not matter.
        for (const PaperSize& size : fitting_sizes()) {
            if (lower_text(size.name) != lower_text(text))
                continue;
            // The scan area starts at the top left corner, so the size itself serves as the lower
            // right corner: A4 sets "br-x" to 210 and "br-y" to 297. The name is stored below
            // after the four writes have succeeded.
            const bool set = write_number(option("tl-x"), 0) && write_number(option("tl-y"), 0)
                && write_number(option("br-x"), size.width_mm) && write_number(option("br-y"), size.height_mm);
            if (!set)
                return kit_status(KitError::device_failed);
            paper_size_ = size.name;
            return kit_ok;
        }
        return kit_status(KitError::bad_parameter);
    }

    KitStatus allowed_count(int tag, std::int32_t& count) override
    {
        // A tag without a list reports 0 values and succeeds.
        count = static_cast<std::int32_t>(allowed(tag).size());
        return kit_ok;
    }
    KitStatus allowed_value(int tag, int index, std::int32_t& value) override
    {
        // The list is built anew from the device for each call. Indexes start at 0 and match those
        // of allowed_name as long as the device's options stay the same.
        const auto values = allowed(tag);
        if (index < 0 || static_cast<std::size_t>(index) >= values.size())
            return kit_status(KitError::bad_parameter);
        value = values[static_cast<std::size_t>(index)].value;
        return kit_ok;
    }
    KitStatus allowed_name(int tag, int index, std::string& name) override
    {
        const auto values = allowed(tag);
        if (index < 0 || static_cast<std::size_t>(index) >= values.size())
            return kit_status(KitError::bad_parameter);
        name = values[static_cast<std::size_t>(index)].name;
        return kit_ok;
    }

    KitStatus save_settings(const std::string& section, const std::string& path) override
    {
        bool written = true;
        // After a failed write the remaining settings are skipped and the call ends with
        // write_failed.
        auto save = [&](const char* key, const std::string& value) {
            written = written && ini_write_string(section.c_str(), key, value.c_str(), path) != 0;
        };
        // Source and mode are saved in the device's own words rather than as kit codes, so that
        // loading brings back the exact entry even where several share a code. Options the device
        // lacks are left out.
        if (auto source = read_text(option("source")))
            save("Source", *source);
        if (auto mode = read_text(option("mode")))
            save("Mode", *mode);
        if (auto depth = read_number(option("depth")))
            save("Depth", std::to_string(std::lround(*depth)));
        if (auto resolution = read_number(option("resolution")))
            save("Resolution", std::to_string(std::lround(*resolution)));
        if (auto brightness = read_number(option("brightness")))
            save("Brightness", std::to_string(std::lround(*brightness)));
        if (!paper_size_.empty())
            save("PaperSize", paper_size_);
        return written ? kit_ok : kit_status(KitError::write_failed);
    }

    KitStatus load_settings(const std::string& section, const std::string& path) override
    {
        auto doc = load_ini_file(path);
        if (!doc)
            return kit_ok; // nothing saved yet
        auto text = [&](const char* key) {
            std::string value;
            // The empty default makes a missing key look like an empty one, and both leave the
            // device's setting alone.
            ini_get_string(doc.get(), section.c_str(), key, "", value, 260);
            return value;
        };
        // Each setting that the device takes; one it refuses keeps the device's own.
        if (const std::string source = text("Source"); !source.empty())
            write_text(option("source"), source);
        // The mode comes before the depth because option() passes over inactive options, and a
        // SANE device may switch its depth option on or off with the mode.
        if (const std::string mode = text("Mode"); !mode.empty())
            write_text(option("mode"), mode);
        for (const char* key : {"Depth", "Resolution", "Brightness"}) {
            const std::string value = text(key);
            // The lower-cased key is the option name, "Depth" for "depth", so a key added to this
            // list must match a SANE option in that way.
            if (!value.empty())
                write_number(option(lower_text(key)), std::atof(value.c_str()));
        }
        // Goes through set_text, so a saved size that this device cannot hold is dropped and
        // paper_size_ stays as it was.
        if (const std::string size = text("PaperSize"); !size.empty())
            set_text(isis_tag_paper_size, size);
        return kit_ok;
    }

    // The device's own settings are those of its tags; there is no dialog of its own.
    KitStatus settings_dialog(void*) override { return kit_status(KitError::refused); }

    KitStatus feeder_status(std::int32_t& status) override
    {
        // 0 means the feeder has run out, 2 that a page may be there. The answer rests on the last
        // start_page, without asking the device, and a flatbed gives 2.
        status = feeder_selected() && feeder_empty_ ? 0 : 2;
        return kit_ok;
    }

    KitStatus end_batch() override
    {
        // Gives up a page that was started ahead but not fetched. Clearing the flag afterwards
        // lets the feeder be tried again once it is refilled.
        stop();
        feeder_empty_ = false;
        return kit_ok;
    }

    KitStatus scan_page(PipelinePage& page) override
    {
        // In a batch the page is usually running already from the previous call, and starting it
        // again would be wrong. If a start fails, feeder_empty_ tells an empty feeder from a
        // device fault.
        if (!started_ && !start_page())
            return feeder_empty_ ? kit_status(KitError::no_paper) : kit_status(KitError::device_failed);
        const KitStatus status = read_page(page);
        started_ = false;
        if (status < 0) {
            stop();
            return status;
        }
        // The result is dropped because the page just read is good either way. After the last
        // sheet this start sets feeder_empty_, so feeder_status gives 0; a further scan_page tries
        // once more and reports no_paper if the feeder is still empty.
        if (batch_ && feeder_selected())
            start_page(); // the feeder status now tells whether another page follows
        return kit_ok;
    }

private:
    // A found option: its number for sane_control_option and SANE's description of it, which SANE
    // owns. Callers look it up afresh for each use, since setting one option can change others.
    struct Option {
        SANE_Int index = -1;
        const SANE_Option_Descriptor* descriptor = nullptr;
        explicit operator bool() const { return descriptor != nullptr; }
    };

    Option option(std::string_view name) const
    {
        // Option 0 holds the number of options, itself included, so a count of 10 means the named
        // ones are 1 to 9.
        SANE_Int count = 0;
        if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
            return {};
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, i);
            // Inactive options and those without a value are treated as absent, so the callers
            // need a single test for both.
            if (descriptor && descriptor->name && name == descriptor->name && SANE_OPTION_IS_ACTIVE(descriptor->cap)
                && descriptor->size > 0)
                return {i, descriptor};
        }
        return {};
    }
    std::optional<double> read_number(const Option& o) const
    {
        if (!o || (o.descriptor->type != SANE_TYPE_INT && o.descriptor->type != SANE_TYPE_FIXED))
            return std::nullopt;
        // The size is in bytes and may cover an array of words. The extra word guarantees that
        // words[0] exists; a plain 4-byte option gets two words, and an array is judged by its
        // first.
        std::vector<SANE_Word> words(static_cast<std::size_t>(o.descriptor->size) / sizeof(SANE_Word) + 1);
        if (sane_control_option(handle_, o.index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        return o.descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : words[0];
    }
    bool write_number(const Option& o, double value)
    {
        if (!o || !SANE_OPTION_IS_SETTABLE(o.descriptor->cap)
            || (o.descriptor->type != SANE_TYPE_INT && o.descriptor->type != SANE_TYPE_FIXED))
            return false;
        std::vector<SANE_Word> words(static_cast<std::size_t>(o.descriptor->size) / sizeof(SANE_Word) + 1);
        // An array option gets the value in each word. Integer options are rounded, 215.9 to 216,
        // while fixed-point ones keep the fraction.
        std::fill(words.begin(), words.end(),
            o.descriptor->type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(std::lround(value)));
        // With no info pointer, a value that the device adjusts still counts as written; reading
        // the option afterwards shows what it really took.
        return sane_control_option(handle_, o.index, SANE_ACTION_SET_VALUE, words.data(), nullptr) == SANE_STATUS_GOOD;
    }
    std::optional<std::string> read_text(const Option& o) const
    {
        if (!o || o.descriptor->type != SANE_TYPE_STRING)
            return std::nullopt;
        // One byte beyond the option's size, filled with zeros, so the text is terminated even if
        // the device uses the full size.
        std::string value(static_cast<std::size_t>(o.descriptor->size) + 1, '\0');
        if (sane_control_option(handle_, o.index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        value.resize(std::strlen(value.c_str()));
        return value;
    }
    bool write_text(const Option& o, std::string_view value)
    {
        if (!o || o.descriptor->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(o.descriptor->cap))
            return false;
        // SANE may read the full size of the option, so the buffer has at least that length with
        // zeros after the text. A longer value is cut to fit.
        std::string buffer(static_cast<std::size_t>(o.descriptor->size) + 1, '\0');
        std::memcpy(buffer.data(), value.data(), std::min(value.size(), buffer.size() - 1));
        return sane_control_option(handle_, o.index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) == SANE_STATUS_GOOD;
    }
    std::vector<std::string> text_list(const Option& o) const
    {
        std::vector<std::string> list;
        if (!o || o.descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST)
            return list;
        // The list ends with a null pointer.
        for (const SANE_String_Const* value = o.descriptor->constraint.string_list; value && *value; ++value)
            list.emplace_back(*value);
        return list;
    }
    std::optional<double> range_max(const Option& o) const
    {
        // A device that lists separate values instead of a range gives nullopt here, which
        // fitting_sizes turns into a limit of 0.
        if (!o || o.descriptor->constraint_type != SANE_CONSTRAINT_RANGE)
            return std::nullopt;
        const SANE_Word high = o.descriptor->constraint.range->max;
        return o.descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(high) : high;
    }

    static int source_code(std::string_view value)
    {
        // Duplex is tested first, because "ADF Duplex" also holds "adf" and would otherwise become
        // 3.
        if (has_word(value, "duplex"))
            return 4;
        if (has_word(value, "adf") || has_word(value, "feeder"))
            return 3;
        return 2;
    }
    bool has_feeder() const
    {
        const auto sources = text_list(option("source"));
        return std::any_of(sources.begin(), sources.end(), [](const std::string& s) { return source_code(s) != 2; });
    }
    bool feeder_selected() const { return source_code(read_text(option("source")).value_or("")) != 2; }

    int bits_per_sample() const
    {
        const std::string mode = read_text(option("mode")).value_or("");
        // The mode outranks the depth option, which may be absent or inactive in line art.
        if (has_word(mode, "lineart") || has_word(mode, "binary"))
            return 1;
        // A missing depth counts as 8, and so does 16, since read_page reduces 16-bit samples to
        // 8.
        return static_cast<int>(read_number(option("depth")).value_or(8)) == 1 ? 1 : 8;
    }
    // Picks the device's mode holding the word (line art falls back to grey at depth 1).
    KitStatus set_mode(std::string_view word, int depth)
    {
        const auto modes = text_list(option("mode"));
        auto named = [&](std::string_view w) {
            return std::find_if(modes.begin(), modes.end(), [&](const std::string& m) {
                // Accepts both spellings of grey, and "binary" as another word for line art. The
                // first match in the device's order is taken.
                return has_word(m, w) || (w == "gray" && has_word(m, "grey")) || (w == "lineart" && has_word(m, "binary"));
            });
        };
        auto found = named(word);
        if (found == modes.end() && word == "lineart") {
            found = named("gray");
            depth = 1;
        }
        // The mode is written before the depth option is looked up, so that the lookup sees the
        // options as the new mode leaves them.
        if (found == modes.end() || !write_text(option("mode"), *found))
            return kit_status(KitError::bad_parameter);
        if (option("depth") && !write_number(option("depth"), depth) && depth == 1 && word != "lineart")
            return kit_status(KitError::bad_parameter);
        return kit_ok;
    }

    std::vector<PaperSize> fitting_sizes() const
    {
        std::vector<PaperSize> sizes;
        const double width = range_max(option("br-x")).value_or(0);
        const double height = range_max(option("br-y")).value_or(0);
        for (const PaperSize& size : paper_sizes) {
            // The slack absorbs fixed-point loss: 215.9 held in 1/65536 steps becomes 14149222, or
            // about 215.89999, and without it US Letter would fail on a scanner exactly that wide.
            if (size.width_mm <= width + 0.01 && size.height_mm <= height + 0.01)
                sizes.push_back(size);
        }
        return sizes;
    }

    // The one source for allowed_count, allowed_value and allowed_name, which keeps their counts
    // and indexes in step.
    std::vector<IsisScriptAllowed> allowed(int tag) const
    {
        std::vector<IsisScriptAllowed> values;
        switch (tag) {
        case isis_tag_paper_source:
            // One entry for each source of the device, so a code can occur twice with different
            // names.
            for (const std::string& each : text_list(option("source")))
                values.push_back({source_code(each), each});
            if (values.empty())
                values.push_back({2, "Flatbed"});
            break;
        case tag_samples_per_pixel:
            values.push_back({1, "Black and white or grey"});
            for (const std::string& mode : text_list(option("mode"))) {
                // Colour is offered once, under the name of the first colour mode.
                if (has_word(mode, "color")) {
                    values.push_back({3, mode});
                    break;
                }
            }
            break;
        case tag_bits_per_sample:
            values = {{1, "1"}, {8, "8"}};
            break;
        case isis_tag_paper_size: {
            // The codes number the sizes that fit, not the rows of the table. With an area of
            // 215.9 by 297 mm, US Letter is 1 and, Legal being too long, A4 is 2.
            int code = 1;
            for (const PaperSize& size : fitting_sizes())
                values.push_back({code++, size.name});
            break;
        }
        default:
            break;
        }
        return values;
    }

    bool start_page()
    {
        const SANE_Status status = sane_start(handle_);
        // Set anew at each start, so a success clears it. Other failures, such as a jam, leave it
        // false and are reported as device faults.
        feeder_empty_ = status == SANE_STATUS_NO_DOCS;
        started_ = status == SANE_STATUS_GOOD;
        // Cancels after a failed start as well, so the device is not left in the middle of a
        // batch.
        if (!started_)
            sane_cancel(handle_);
        return started_;
    }
    void stop()
    {
        // Cancels just when a page is started and unread; clearing the flag makes a second call do
        // nothing.
        if (started_)
            sane_cancel(handle_);
        started_ = false;
    }

    KitStatus read_page(PipelinePage& page)
    {
        SANE_Parameters parameters {};
        // Asked after the start, because before it SANE gives only estimates. Devices that send
        // red, green and blue as separate frames are refused, as is colour at one bit a sample.
        if (sane_get_parameters(handle_, &parameters) != SANE_STATUS_GOOD || parameters.bytes_per_line <= 0
            || parameters.pixels_per_line <= 0
            || (parameters.format != SANE_FRAME_GRAY && parameters.format != SANE_FRAME_RGB)
            || (parameters.depth != 1 && parameters.depth != 8 && parameters.depth != 16)
            || (parameters.format == SANE_FRAME_RGB && parameters.depth == 1))
            return kit_status(KitError::unsupported);
        // The page is gathered whole before the raster is made, as its height is taken from the
        // amount of data and not from the parameters.
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            SANE_Int got = 0;
            const SANE_Status status = sane_read(handle_, chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
            if (status == SANE_STATUS_EOF)
                break;
            // The SANE status goes along as the detail of the kit's error.
            if (status != SANE_STATUS_GOOD)
                return kit_status(KitError::device_failed, static_cast<std::uint16_t>(status));
            // Tested before the bytes are added, so the gathered data stays within the page limit.
            if (data.size() + static_cast<std::size_t>(got) > kit_largest_page_bytes)
                return kit_status(KitError::too_large);
            data.insert(data.end(), chunk.begin(), chunk.begin() + got);
        }
        const auto line_bytes = static_cast<std::size_t>(parameters.bytes_per_line);
        Raster& raster = page.raster;
        raster.width = parameters.pixels_per_line;
        // Counts whole lines and drops a partial last one: 2,500 bytes at 1,000 a line give a
        // height of 2.
        raster.height = static_cast<int>(data.size() / line_bytes);
        if (raster.height <= 0)
            return kit_status(KitError::no_page);
        const auto width = static_cast<std::size_t>(raster.width);
        const int depth = parameters.depth;
        // The index counts samples, not bytes: at depth 16, sample 2 is read from byte 5.
        auto sample = [&](const std::uint8_t* line, std::size_t index) {
            return depth == 16 ? line[index * 2 + 1] : line[index]; // the high byte (little-endian host)
        };
        if (depth == 1) {
            // SANE's line art has 1 for black, as the kit's bilevel rows.
            raster.form = PixelForm::bilevel;
            // Rounds up to whole bytes, so 2550 pixels take 319. The device's lines may be longer
            // than that, which is why the rows are copied one by one.
            raster.stride = (width + 7) / 8;
            raster.bytes.resize(raster.stride * static_cast<std::size_t>(raster.height));
            for (int y = 0; y < raster.height; ++y)
                std::memcpy(raster.bytes.data() + raster.stride * static_cast<std::size_t>(y),
                    data.data() + line_bytes * static_cast<std::size_t>(y), raster.stride);
        } else if (parameters.format == SANE_FRAME_GRAY) {
            raster.form = PixelForm::grey;
            raster.stride = width;
            raster.bytes.resize(width * static_cast<std::size_t>(raster.height));
            for (int y = 0; y < raster.height; ++y) {
                const std::uint8_t* line = data.data() + line_bytes * static_cast<std::size_t>(y);
                for (std::size_t x = 0; x < width; ++x)
                    raster.bytes[width * static_cast<std::size_t>(y) + x] = sample(line, x);
            }
        } else {
            raster.form = PixelForm::colour;
            // Colour rows have no stride; they follow each other at width words each. Sample bytes
            // 0x12, 0x34, 0x56 become the word 0x00123456.
            raster.colour.resize(width * static_cast<std::size_t>(raster.height));
            for (int y = 0; y < raster.height; ++y) {
                const std::uint8_t* line = data.data() + line_bytes * static_cast<std::size_t>(y);
                for (std::size_t x = 0; x < width; ++x)
                    raster.colour[width * static_cast<std::size_t>(y) + x] = static_cast<std::uint32_t>(
                        sample(line, x * 3) << 16 | sample(line, x * 3 + 1) << 8 | sample(line, x * 3 + 2));
            }
        }
        page.tags[tag_width] = static_cast<std::uint32_t>(raster.width);
        page.tags[tag_length] = static_cast<std::uint32_t>(raster.height);
        // Read back from the device, so the tags carry the resolution it settled on; 0 if it has
        // no such option. Both directions get the same value.
        const double dpi = read_number(option("resolution")).value_or(0);
        page.tags[tag_x_resolution] = page.tags[tag_y_resolution] = resolution_word_of(dpi);
        return kit_ok;
    }

    SANE_Handle handle_ = nullptr;
    std::string paper_size_;
    bool batch_ = false;
    // True from a successful sane_start until the page has been read or cancelled.
    bool started_ = false;
    bool feeder_empty_ = false;
};

std::vector<std::string> sane_driver_names()
{
    std::vector<std::string> names;
    const SANE_Device** devices = nullptr;
    // SANE_TRUE restricts the search to devices attached to this machine. A failure gives an empty
    // list rather than an error.
    if (!sane_started() || sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices)
        return names;
    // The array ends with a null pointer and belongs to SANE, so the names are copied out.
    for (const SANE_Device** device = devices; *device; ++device)
        names.push_back(std::string(driver_prefix) + (*device)->name);
    return names;
}

std::unique_ptr<IsisDriver> open_sane_driver(const std::string& name, std::string& failure)
{
    // A name of another family gives null and leaves the failure text untouched, whereas a SANE
    // device that does not open gives null with a text.
    if (name.compare(0, driver_prefix.size(), driver_prefix) != 0)
        return nullptr;
    auto driver = std::make_unique<SaneDriver>();
    // The rest of the name is SANE's own device name: "SANE test:0" opens "test:0".
    failure = driver->open(name.substr(driver_prefix.size()));
    if (!failure.empty())
        return nullptr;
    return driver;
}

// Registered while the module is loaded.
struct SaneFamily {
    SaneFamily() { isis_register_family("SANE", {std::string(driver_prefix), sane_driver_names, open_sane_driver}); }
    ~SaneFamily() { isis_unregister_family("SANE"); }
};
// Nothing refers to this object; its constructor does the registering as the module loads. Once
// sane_started has pinned the module, the destructor waits until the process ends.
const SaneFamily sane_family;

} // namespace
