// The SANE source: a data source over a SANE device (libsane). Capabilities map onto the
// device's options where it offers them:
//   ICAP_XRESOLUTION, ICAP_YRESOLUTION   "resolution" (or "x-resolution" / "y-resolution")
//   ICAP_PIXELTYPE                       "mode" and "depth": black and white is a line-art mode,
//                                        or grey at depth 1; grey and RGB at depth 8
//   CAP_FEEDERENABLED                    "source": a feeder value against a flatbed value
//   ICAP_BRIGHTNESS, ICAP_CONTRAST       "brightness", "contrast" (-1000..1000 spread over
//                                        the option's range)
// CAP_FEEDERLOADED is true until the feeder reports no documents. In a feeder run the next
// page is started as soon as one is done with, so that the pending count tells whether the
// feeder holds another page.
#include "platform/twain/dib.h"
#include "platform/twain/manager/capability_store.h"
#include "platform/twain/manager/source.h"

#include <dlfcn.h>
#include <sane/sane.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace twain {

namespace {

// SANE is initialised once for the process and never left: its backends keep blocks of
// their configuration for as long as they are loaded, and a backend unloaded by sane_exit
// (or with this module) would leave them behind unreferenced. So the first SANE source
// pins this module, and with it libsane, for the life of the process.
bool sane_ready()
{
    // The static initialiser runs once, even if several threads call at the same time, and its
    // result is kept: if sane_init fails, later calls return false without trying again.
    static const bool ready = [] {
        Dl_info self {};
        // dladdr gives the path of the module that holds this function. RTLD_NOLOAD makes dlopen
        // look up the copy already in memory rather than load one, and RTLD_NODELETE keeps that
        // copy from being unloaded.
        if (dladdr(reinterpret_cast<void*>(&sane_ready), &self) && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        SANE_Int version = 0;
        return sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }();
    return ready;
}

// A substring search that ignores case and does not look at word ends: "color" is found in "24bit
// Color" and would be found in "Colorful" too.
bool contains_word(std::string_view text, std::string_view word)
{
    auto lower = [](std::string_view in) {
        std::string out(in);
        // tolower is undefined for negative values other than EOF, so a char with its top bit set
        // has to go through unsigned char.
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    return lower(text).find(lower(word)) != std::string::npos;
}

// "ADF Front" and "Automatic Document Feeder" count as feeder values, "Flatbed" does not.
bool is_feeder_value(std::string_view value)
{
    return contains_word(value, "adf") || contains_word(value, "feeder");
}

bool is_lineart_mode(std::string_view mode)
{
    return contains_word(mode, "lineart") || contains_word(mode, "binary");
}

// One SANE device. open() has to succeed first, as the device calls work on handle_. A run begins
// with enable(), which starts the first page, and goes on with transfer() and end_transfer() page
// by page, the latter starting the next one. caps_ holds what is negotiated, and apply() carries a
// changed value over to the device.
class SaneSource final : public Source {
public:
    ~SaneSource() override;
    bool open(const std::string& device, TW_UINT16& condition);

    TW_UINT16 capability(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition) override;
    TW_UINT16 enable(bool interface_only) override;
    void disable() override { stop(); }
    int pending() override;
    std::vector<std::byte> transfer(TW_UINT16& condition) override;
    int end_transfer() override;
    void reset() override
    {
        stop();
        transfers_left_ = 0;
    }

private:
    // An option's number and descriptor as last looked up. The descriptor belongs to the backend
    // and is not freed here. An Option without one means that the device lacks the option or has
    // it inactive.
    struct Option {
        SANE_Int index = -1;
        const SANE_Option_Descriptor* descriptor = nullptr;
        explicit operator bool() const { return descriptor != nullptr; }
    };
    Option find_option(std::string_view name) const;
    // Sets an option; the descriptors are read again afterwards, as a device may change
    // them with any setting (and some devices refuse options whose descriptor was not read).
    bool set_value(const Option& option, void* value);
    void load_options();
    std::optional<double> read_number(const Option& option) const;
    bool write_number(const Option& option, double value);
    std::optional<std::string> read_text(const Option& option) const;
    bool write_text(const Option& option, std::string_view value);
    std::vector<std::string> text_list(const Option& option) const;
    std::vector<int> word_list(const Option& option) const;

    void declare_capabilities();
    void declare_resolution(TW_UINT16 cap, const Option& option);
    void declare_scaled(TW_UINT16 cap, const Option& option);
    bool apply(TW_UINT16 cap);
    TW_UINT16 current_pixel_type() const;
    bool feeder_selected() const;
    bool start_page();
    void stop();

    SANE_Handle handle_ = nullptr;
    CapabilityStore caps_;
    // Replaced together by load_options() after a setting, so a reference to one of them may turn
    // empty across set_value().
    Option resolution_, x_resolution_, y_resolution_, mode_, depth_, source_, brightness_, contrast_;
    // The first feeder entry of the "source" option. Empty means no feeder, and then the feeder
    // capabilities are not declared.
    std::string feeder_value_;
    std::string flatbed_value_;
    // Set when sane_start reports no documents, cleared when the feeder is enabled again.
    bool feeder_empty_ = false;
    // True from a successful sane_start until the page is read to its end or cancelled.
    bool started_ = false;
    // Settled in enable() for the whole run, so end_transfer() need not ask the device.
    bool from_feeder_ = false;
    int transfers_left_ = 0; // -1: as many as the feeder holds
};

SaneSource::~SaneSource()
{
    if (handle_) {
        stop();
        sane_close(handle_);
    }
}

// The order matters: the options are read first, then the feeder and flatbed names are picked from
// the "source" list, and the capabilities come last because they are built from both.
bool SaneSource::open(const std::string& device, TW_UINT16& condition)
{
    if (!sane_ready()) {
        condition = TWCC_NODS;
        return false;
    }
    std::string name = device;
    // Without a device name the first one in SANE's list is taken. SANE_TRUE restricts that list
    // to devices attached to this machine.
    if (name.empty()) {
        const SANE_Device** devices = nullptr;
        if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices || !devices[0]) {
            condition = TWCC_NODS;
            return false;
        }
        name = devices[0]->name;
    }
    if (sane_open(name.c_str(), &handle_) != SANE_STATUS_GOOD) {
        // Null tells the destructor that there is nothing to close.
        handle_ = nullptr;
        condition = TWCC_NODS;
        return false;
    }
    load_options();
    // The first match of either kind wins: from "Flatbed", "ADF Front" and "ADF Duplex" the
    // flatbed value becomes "Flatbed" and the feeder value "ADF Front".
    for (const std::string& value : text_list(source_)) {
        if (is_feeder_value(value) && feeder_value_.empty())
            feeder_value_ = value;
        else if (!is_feeder_value(value) && flatbed_value_.empty())
            flatbed_value_ = value;
    }
    declare_capabilities();
    return true;
}

// The buffer must be writable and hold the option's full size, since a backend may put the value
// it really chose back into it.
bool SaneSource::set_value(const Option& option, void* value)
{
    const SANE_Status status = sane_control_option(handle_, option.index, SANE_ACTION_SET_VALUE, value, nullptr);
    // The option passed in may be one of the members replaced here, so its index is used before
    // this call and not after it.
    load_options();
    return status == SANE_STATUS_GOOD;
}

void SaneSource::load_options()
{
    resolution_ = find_option("resolution");
    x_resolution_ = find_option("x-resolution");
    y_resolution_ = find_option("y-resolution");
    mode_ = find_option("mode");
    depth_ = find_option("depth");
    source_ = find_option("source");
    brightness_ = find_option("brightness");
    contrast_ = find_option("contrast");
}

SaneSource::Option SaneSource::find_option(std::string_view name) const
{
    // Option 0 of a SANE device holds the number of options, itself included, so the search runs
    // from 1 to count - 1.
    SANE_Int count = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return {};
    Option found;
    // There is no break after a match: the remaining descriptors are still read, which matters to
    // devices that refuse options with unread descriptors. The test of found keeps the first
    // match.
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, i);
        // Inactive options count as missing, and so do those of size 0, which have no value to get
        // or set.
        if (!found && descriptor && descriptor->name && name == descriptor->name
            && SANE_OPTION_IS_ACTIVE(descriptor->cap) && descriptor->size > 0)
            found = {i, descriptor};
    }
    return found;
}

// Gives nothing if the option is missing, not numeric or unreadable. Of an option with several
// words the first is returned.
std::optional<double> SaneSource::read_number(const Option& option) const
{
    if (!option || (option.descriptor->type != SANE_TYPE_INT && option.descriptor->type != SANE_TYPE_FIXED))
        return std::nullopt;
    // The backend writes the whole option, so the buffer has to cover all its words: a size of 4
    // bytes gives 4 / 4 + 1 = 2 words, one of them spare.
    std::vector<SANE_Word> words(static_cast<std::size_t>(option.descriptor->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(handle_, option.index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    // SANE_TYPE_FIXED is a 16.16 fixed-point word: 19660800 reads as 300.0.
    return option.descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : words[0];
}

// Integer options get the rounded value, so 299.6 is sent as 300, while fixed-point ones keep the
// fraction. False means either that the option cannot be set or that the device refused.
bool SaneSource::write_number(const Option& option, double value)
{
    if (!option || !SANE_OPTION_IS_SETTABLE(option.descriptor->cap))
        return false;
    std::vector<SANE_Word> words(static_cast<std::size_t>(option.descriptor->size) / sizeof(SANE_Word) + 1);
    const SANE_Word word = option.descriptor->type == SANE_TYPE_FIXED ? SANE_FIX(value)
                                                                     : static_cast<SANE_Word>(std::lround(value));
    // An option with several words gets the same value in all of them.
    std::fill(words.begin(), words.end(), word);
    return set_value(option, words.data());
}

std::optional<std::string> SaneSource::read_text(const Option& option) const
{
    if (!option || option.descriptor->type != SANE_TYPE_STRING)
        return std::nullopt;
    // The byte beyond the option's size stays zero even if the backend fills the rest, so strlen
    // stops inside the buffer.
    std::string value(static_cast<std::size_t>(option.descriptor->size) + 1, '\0');
    if (sane_control_option(handle_, option.index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    value.resize(std::strlen(value.c_str()));
    return value;
}

bool SaneSource::write_text(const Option& option, std::string_view value)
{
    if (!option || option.descriptor->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(option.descriptor->cap))
        return false;
    // The backend is handed a buffer of the option's full size, however short the text. The rest
    // stays zero, and longer text is cut at that size.
    std::string buffer(static_cast<std::size_t>(option.descriptor->size) + 1, '\0');
    std::memcpy(buffer.data(), value.data(), std::min(value.size(), buffer.size() - 1));
    return set_value(option, buffer.data());
}

// The list ends at a null pointer. The strings are copied, so the result stays usable after the
// options are read again.
std::vector<std::string> SaneSource::text_list(const Option& option) const
{
    std::vector<std::string> list;
    if (!option || option.descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST)
        return list;
    for (const SANE_String_Const* value = option.descriptor->constraint.string_list; value && *value; ++value)
        list.emplace_back(*value);
    return list;
}

// A SANE word list begins with its length: {3, 75, 150, 300} gives 75, 150 and 300. The words come
// back raw, so the caller converts those of a fixed-point option.
std::vector<int> SaneSource::word_list(const Option& option) const
{
    std::vector<int> list;
    if (!option || option.descriptor->constraint_type != SANE_CONSTRAINT_WORD_LIST)
        return list;
    const SANE_Word* words = option.descriptor->constraint.word_list;
    for (SANE_Int i = 1; i <= words[0]; ++i)
        list.push_back(words[i]);
    return list;
}

// Turns the option's constraint into the matching container: a range, an enumeration, or a single
// value if there is neither. If the option cannot be read, the capability stays undeclared.
void SaneSource::declare_resolution(TW_UINT16 cap, const Option& option)
{
    const auto current = read_number(option);
    if (!current)
        return;
    const bool fixed = option.descriptor->type == SANE_TYPE_FIXED;
    auto number = [&](SANE_Word word) { return fixed ? SANE_UNFIX(word) : static_cast<double>(word); };
    Container container;
    container.item_type = TWTY_FIX32;
    if (option.descriptor->constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range* range = option.descriptor->constraint.range;
        container.con_type = TWON_RANGE;
        // A quant of 0 means that SANE names no step; 1 is given then.
        const double step = range->quant ? number(range->quant) : 1;
        const double now = std::clamp(*current, number(range->min), number(range->max));
        // The order is minimum, maximum, step, default, current. A range of 75 to 600 without a
        // quant, now at 300, becomes 75, 600, 1, 300, 300.
        for (double value : {number(range->min), number(range->max), step, now, now})
            container.items.push_back(item_from_number(TWTY_FIX32, value));
    } else if (option.descriptor->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        container.con_type = TWON_ENUMERATION;
        for (int word : word_list(option)) {
            // The tolerance allows for fixed-point rounding. The index is taken before the item is
            // added, so it is the position the item is about to get.
            if (std::fabs(number(word) - *current) < 0.001)
                container.current_index = container.default_index = static_cast<TW_UINT32>(container.items.size());
            container.items.push_back(item_from_number(TWTY_FIX32, number(word)));
        }
    } else {
        container = one_value(TWTY_FIX32, item_from_number(TWTY_FIX32, *current));
    }
    caps_.declare(cap, std::move(container));
}

void SaneSource::declare_scaled(TW_UINT16 cap, const Option& option)
{
    if (!read_number(option) || option.descriptor->constraint_type != SANE_CONSTRAINT_RANGE)
        return;
    const SANE_Range* range = option.descriptor->constraint.range;
    const bool fixed = option.descriptor->type == SANE_TYPE_FIXED;
    const double low = fixed ? SANE_UNFIX(range->min) : range->min;
    const double high = fixed ? SANE_UNFIX(range->max) : range->max;
    const double current = *read_number(option);
    // A range of -100 to 100 at 50 gives (50 + 100) / 200 * 2000 - 1000 = 500. A range with no
    // width gives 0 instead of a division by zero.
    const double scaled = high > low ? (current - low) / (high - low) * 2000 - 1000 : 0;
    Container container;
    container.con_type = TWON_RANGE;
    container.item_type = TWTY_FIX32;
    for (double value : {-1000.0, 1000.0, 1.0, scaled, scaled})
        container.items.push_back(item_from_number(TWTY_FIX32, value));
    caps_.declare(cap, std::move(container));
}

// The mode's name decides first. The depth counts for modes that are neither line art nor colour,
// where 1 means black and white; a depth that cannot be read is taken as 8, which gives grey.
TW_UINT16 SaneSource::current_pixel_type() const
{
    const std::string mode = read_text(mode_).value_or("");
    if (is_lineart_mode(mode))
        return TWPT_BW;
    if (contains_word(mode, "color"))
        return TWPT_RGB;
    return read_number(depth_).value_or(8) == 1 ? TWPT_BW : TWPT_GRAY;
}

// Asks the device and not caps_, so it tells which source is really in force.
bool SaneSource::feeder_selected() const
{
    return !feeder_value_.empty() && is_feeder_value(read_text(source_).value_or(""));
}

// Called at the end of open(), so the device's settings at that moment become the current values.
// A transfer count of -1 stands for as many pages as there are.
void SaneSource::declare_capabilities()
{
    caps_.declare(CAP_XFERCOUNT, one_value(TWTY_INT16, item_from_number(TWTY_INT16, -1)));
    Container mechanism;
    mechanism.con_type = TWON_ENUMERATION;
    mechanism.item_type = TWTY_UINT16;
    mechanism.items = {item_from_number(TWTY_UINT16, TWSX_NATIVE)};
    caps_.declare(ICAP_XFERMECH, mechanism);
    caps_.declare(CAP_DUPLEX, one_value(TWTY_UINT16, item_from_number(TWTY_UINT16, TWDX_NONE)), true);
    // Separate axes are used if the device has both; otherwise the single resolution serves both
    // capabilities.
    if (x_resolution_ && y_resolution_) {
        declare_resolution(ICAP_XRESOLUTION, x_resolution_);
        declare_resolution(ICAP_YRESOLUTION, y_resolution_);
    } else if (resolution_) {
        declare_resolution(ICAP_XRESOLUTION, resolution_);
        declare_resolution(ICAP_YRESOLUTION, resolution_);
    }
    if (mode_) {
        Container types;
        types.con_type = TWON_ENUMERATION;
        types.item_type = TWTY_UINT16;
        std::vector<TW_UINT16> offered;
        const auto modes = text_list(mode_);
        const auto depths = word_list(depth_);
        for (const std::string& mode : modes) {
            if (is_lineart_mode(mode))
                offered.push_back(TWPT_BW);
            else if (contains_word(mode, "gray") || contains_word(mode, "grey")) {
                offered.push_back(TWPT_GRAY);
                if (std::find(depths.begin(), depths.end(), 1) != depths.end())
                    offered.push_back(TWPT_BW);
            } else if (contains_word(mode, "color"))
                offered.push_back(TWPT_RGB);
        }
        // Modes Lineart, Gray and Color with depths 1 and 8 collect BW, GRAY, BW, RGB. std::unique
        // removes neighbours alone, so the sort has to bring the two BW together first.
        std::sort(offered.begin(), offered.end());
        offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
        const TW_UINT16 current = current_pixel_type();
        for (TW_UINT16 type : offered) {
            if (type == current)
                types.current_index = types.default_index = static_cast<TW_UINT32>(types.items.size());
            types.items.push_back(item_from_number(TWTY_UINT16, type));
        }
        // If no mode name is recognised, the capability is left out rather than offered empty.
        if (!types.items.empty())
            caps_.declare(ICAP_PIXELTYPE, std::move(types));
    }
    if (!feeder_value_.empty()) {
        caps_.declare(CAP_FEEDERENABLED, one_value(TWTY_BOOL, item_from_number(TWTY_BOOL, feeder_selected())));
        // Lives in the store alone: apply() has no case for it, so a setting does not reach the
        // device.
        caps_.declare(CAP_AUTOFEED, one_value(TWTY_BOOL, item_from_number(TWTY_BOOL, 1)));
    }
    declare_scaled(ICAP_BRIGHTNESS, brightness_);
    declare_scaled(ICAP_CONTRAST, contrast_);
}

// Sends the value caps_ now holds to the device. Capabilities without a device option, such as
// CAP_XFERCOUNT, fall to the default and succeed, as there is nothing to send.
bool SaneSource::apply(TW_UINT16 cap)
{
    const double value = caps_.number(cap);
    switch (cap) {
    case ICAP_XRESOLUTION:
        return write_number(x_resolution_ ? x_resolution_ : resolution_, value);
    case ICAP_YRESOLUTION:
        return write_number(y_resolution_ ? y_resolution_ : resolution_, value);
    case CAP_FEEDERENABLED:
        return write_text(source_, value != 0 ? feeder_value_ : flatbed_value_);
    case ICAP_PIXELTYPE: {
        const auto type = static_cast<TW_UINT16>(value);
        const auto modes = text_list(mode_);
        auto mode_named = [&](auto test) -> std::string {
            auto found = std::find_if(modes.begin(), modes.end(), test);
            return found == modes.end() ? std::string {} : *found;
        };
        const std::string lineart = mode_named([](const std::string& m) { return is_lineart_mode(m); });
        const std::string gray = mode_named([](const std::string& m) { return contains_word(m, "gray") || contains_word(m, "grey"); });
        const std::string color = mode_named([](const std::string& m) { return contains_word(m, "color"); });
        // A real line-art mode is preferred; grey at depth 1 serves black and white when there is
        // none.
        if (type == TWPT_BW && !lineart.empty())
            return write_text(mode_, lineart);
        const std::string& mode = type == TWPT_RGB ? color : gray;
        if (mode.empty() || !write_text(mode_, mode))
            return false;
        // The mode goes first because it may change or hide the depth option. write_text() has
        // read the options again by now, so depth_ is up to date.
        if (depth_)
            return write_number(depth_, type == TWPT_BW ? 1 : 8);
        // Without a depth option the mode alone settles grey and colour, but a grey mode cannot be
        // brought to black and white.
        return type != TWPT_BW;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST: {
        const Option& option = cap == ICAP_BRIGHTNESS ? brightness_ : contrast_;
        const SANE_Range* range = option.descriptor->constraint.range;
        const bool fixed = option.descriptor->type == SANE_TYPE_FIXED;
        const double low = fixed ? SANE_UNFIX(range->min) : range->min;
        const double high = fixed ? SANE_UNFIX(range->max) : range->max;
        // The reverse of declare_scaled(): 500 on a range of -100 to 100 gives -100 + 1500 / 2000
        // * 200 = 50.
        return write_number(option, low + (value + 1000) / 2000 * (high - low));
    }
    default:
        return true;
    }
}

// caps_ answers first, so that apply() finds the new value there. Queries and refused requests
// return at that point; a set or reset goes on to the device, whose refusal is reported as
// TWCC_BADVALUE.
TW_UINT16 SaneSource::capability(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition)
{
    if (!feeder_value_.empty())
        caps_.declare(CAP_FEEDERLOADED, one_value(TWTY_BOOL, item_from_number(TWTY_BOOL, !feeder_empty_)), true);
    Container supported;
    supported.con_type = TWON_ARRAY;
    supported.item_type = TWTY_UINT16;
    // The old list is taken out before the capabilities are gathered, so CAP_SUPPORTEDCAPS enters
    // the new one once, through the push_back.
    caps_.forget(CAP_SUPPORTEDCAPS);
    auto list = caps_.supported_list();
    list.push_back(CAP_SUPPORTEDCAPS);
    std::sort(list.begin(), list.end());
    for (TW_UINT16 each : list)
        supported.items.push_back(item_from_number(TWTY_UINT16, each));
    caps_.declare(CAP_SUPPORTEDCAPS, std::move(supported), true);

    const TW_UINT16 rc = caps_.answer(message, cap, condition);
    if (rc != TWRC_SUCCESS || (message != MSG_SET && message != MSG_RESET))
        return rc;
    if (!apply(cap.Cap)) {
        condition = TWCC_BADVALUE;
        return TWRC_FAILURE;
    }
    // One option drives both axes here: setting X to 300 puts Y at 300 in the store as well, in
    // step with the device.
    if ((cap.Cap == ICAP_XRESOLUTION || cap.Cap == ICAP_YRESOLUTION) && !(x_resolution_ && y_resolution_))
        caps_.set_number(cap.Cap == ICAP_XRESOLUTION ? ICAP_YRESOLUTION : ICAP_XRESOLUTION, caps_.number(cap.Cap));
    if (cap.Cap == CAP_FEEDERENABLED && caps_.number(CAP_FEEDERENABLED) != 0)
        feeder_empty_ = false; // the feeder is looked at afresh
    return rc;
}

// A failure other than missing documents, such as a jam, leaves feeder_empty_ alone. After any
// failure sane_cancel returns the device to idle.
bool SaneSource::start_page()
{
    const SANE_Status status = sane_start(handle_);
    if (status == SANE_STATUS_NO_DOCS)
        feeder_empty_ = true;
    started_ = status == SANE_STATUS_GOOD;
    if (!started_)
        sane_cancel(handle_);
    return started_;
}

// Does nothing without a started page, so callers need not check.
void SaneSource::stop()
{
    if (started_)
        sane_cancel(handle_);
    started_ = false;
}

TW_UINT16 SaneSource::enable(bool interface_only)
{
    if (interface_only)
        return MSG_CLOSEDSOK;
    from_feeder_ = feeder_selected();
    transfers_left_ = static_cast<int>(caps_.number(CAP_XFERCOUNT, -1));
    // The flatbed gives one page whatever the count, and a count of 0 is raised to 1. A count of 5
    // stays 5 from the feeder and becomes 1 from the flatbed; -1 survives for the feeder.
    if (!from_feeder_ || transfers_left_ == 0)
        transfers_left_ = 1;
    // The page is started before readiness is reported, so an empty feeder shows here and leads to
    // a close request.
    if (!start_page())
        return MSG_CLOSEDSREQ;
    return MSG_XFERREADY;
}

// Also 0 between a finished transfer() and end_transfer(), as no page is started then. -1 means an
// unknown number of pages.
int SaneSource::pending()
{
    if (!started_)
        return 0;
    return transfers_left_;
}

std::vector<std::byte> SaneSource::transfer(TW_UINT16& condition)
{
    SANE_Parameters parameters {};
    // After sane_start the parameters describe the actual frame. Grey and single-pass colour are
    // accepted; separate red, green and blue frames and colour at 1 bit are turned down before any
    // data is read.
    if (!started_ || sane_get_parameters(handle_, &parameters) != SANE_STATUS_GOOD
        || parameters.bytes_per_line <= 0 || parameters.pixels_per_line <= 0
        || (parameters.format != SANE_FRAME_GRAY && parameters.format != SANE_FRAME_RGB)
        || (parameters.format == SANE_FRAME_RGB && parameters.depth == 1)) {
        stop();
        condition = TWCC_OPERATIONERROR;
        return {};
    }
    std::vector<std::byte> data;
    std::vector<std::byte> chunk(65536);
    for (;;) {
        SANE_Int got = 0;
        const SANE_Status status = sane_read(handle_, reinterpret_cast<SANE_Byte*>(chunk.data()),
            static_cast<SANE_Int>(chunk.size()), &got);
        if (status == SANE_STATUS_EOF)
            break;
        if (status != SANE_STATUS_GOOD) {
            stop();
            condition = status == SANE_STATUS_JAMMED ? TWCC_PAPERJAM : TWCC_OPERATIONERROR;
            return {};
        }
        // A read may deliver less than the chunk holds, so the count in got decides how much is
        // kept.
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    // The page is read out, so stop() in end_transfer() does not cancel, and the next sane_start
    // carries on the feeder run.
    started_ = false;
    const auto line_bytes = static_cast<std::size_t>(parameters.bytes_per_line);
    // The height comes from the data received, since SANE may report the number of lines as
    // unknown. An incomplete last line is dropped: 1000 bytes at 300 a line make 3 lines.
    const int height = static_cast<int>(data.size() / line_bytes);
    const int width = parameters.pixels_per_line;
    const int depth = parameters.depth;
    const bool color = parameters.format == SANE_FRAME_RGB;
    // Read back from the device, which may have settled on another resolution than the one asked
    // for; 0 if it cannot be read.
    const double dpi = read_number(x_resolution_ ? x_resolution_ : resolution_).value_or(0);
    const double y_dpi = read_number(y_resolution_ ? y_resolution_ : resolution_).value_or(0);
    DibFormat format {width, height, color ? 24 : (depth == 1 ? 1 : 8), pixels_per_metre(dpi), pixels_per_metre(y_dpi)};
    const std::size_t samples = color ? 3 : 1;
    auto sample = [&](const std::byte* line, std::size_t index) {
        // 16-bit samples come in the machine's byte order and keep their high byte: 0xABCD becomes
        // 0xAB. memcpy avoids an unaligned read.
        if (depth == 16) {
            std::uint16_t value = 0;
            std::memcpy(&value, line + index * 2, 2);
            return static_cast<std::byte>(value >> 8);
        }
        return line[index];
    };
    auto dib = make_dib(format, [&](int row, std::span<std::byte> out) {
        const std::byte* line = data.data() + static_cast<std::size_t>(row) * line_bytes;
        if (depth == 1) {
            // SANE's line art has 1 for black, the DIB's table has black at 0.
            const std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8;
            for (std::size_t i = 0; i < bytes; ++i)
                out[i] = ~line[i];
            // Clears the bits after the last pixel, which the inversion may have set. At width 850
            // a line has 107 bytes and 850 % 8 = 2, so the mask is 0xC0 and the lower six bits go.
            if (width % 8)
                out[bytes - 1] &= std::byte(0xFF << (8 - width % 8));
            return;
        }
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            if (!color) {
                out[x] = sample(line, x);
                continue;
            }
            // SANE delivers red, green, blue; a DIB stores blue, green, red.
            out[x * 3] = sample(line, x * samples + 2);
            out[x * 3 + 1] = sample(line, x * samples + 1);
            out[x * 3 + 2] = sample(line, x * samples);
        }
    });
    if (dib.empty())
        condition = TWCC_OPERATIONERROR;
    return dib;
}

// Ends the page, read or not, and in a feeder run starts the next. A count of 3 becomes 2 if that
// page starts and 0 if it does not; -1 is not counted down and stays until a start fails.
int SaneSource::end_transfer()
{
    stop();
    if (transfers_left_ > 0)
        --transfers_left_;
    if (transfers_left_ == 0 || !from_feeder_)
        return transfers_left_ = 0;
    if (!start_page())
        return transfers_left_ = 0;
    return transfers_left_;
}

} // namespace

// On failure the source is destroyed here, and condition carries the reason set by open().
std::unique_ptr<Source> open_sane_source(const SourceEntry& entry, TW_UINT16& condition)
{
    auto source = std::make_unique<SaneSource>();
    if (!source->open(entry.device, condition))
        return nullptr;
    return source;
}

} // namespace twain
