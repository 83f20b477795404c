// The scripted source: a data source that a test script describes. One instruction a line
// ('#' starts a comment):
//
//   cap <capability> onevalue <type> <value>
//   cap <capability> enum <type> <current index> <default index> <value>...
//   cap <capability> range <type> <minimum> <maximum> <step> <default> <current>
//   cap <capability> array <type> <value>...
//   feeder <pages> <bits> <width> <height> <dpi> <pattern>...  the feeder and its pages: one
//                                 pattern for every page, or one pattern a page in feeding order
//                                 (pages past the last named take the last)
//   flatbed <bits> <width> <height> <dpi> <pattern>          the flatbed page (default 1 bit, 850 x 1100, 100 dpi, stripes)
//   fault transfer <n>            the n-th transfer fails
//   fault close-request           the source asks to be closed when enabled, before any transfer
//   fault empty-feeder            the feeder reports no paper whatever it holds
//   fault supported-caps <container>  CAP_SUPPORTEDCAPS comes in that container
//   log <path>                    where every MSG_SET is logged (default: the script's path + ".log")
//
// Capabilities are names (CAP_FEEDERENABLED) or numbers, types INT8 ... STR255, patterns
// white, black, stripes or grid. With a feeder line the source offers CAP_FEEDERENABLED
// (off at start) and CAP_FEEDERLOADED; CAP_XFERCOUNT, ICAP_XFERMECH and CAP_SUPPORTEDCAPS
// are always there. A log line reads "<capability> <container> <type> <values>".
#include "platform/twain/dib.h"
#include "platform/twain/manager/capability_names.h"
#include "platform/twain/manager/capability_store.h"
#include "platform/twain/manager/source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace twain {

namespace {

// The initial values describe the flatbed page used when the script has no flatbed line.
struct PageFormat {
    int bits = 1;
    int width = 850;
    int height = 1100;
    double dpi = 100;
    std::string pattern = "stripes";
};

std::vector<std::string> words_of(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The whole text has to be a finite number, or the result is 0: "12abc", "nan" and "white" all
// give 0. A mistyped number is thus not reported here, and callers check ranges where they need
// to.
double to_number(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value) ? value : 0;
}

// Relies on the TWAIN numbering, in which the string types come after the numeric ones.
std::string to_item(TW_UINT16 item_type, const std::string& text)
{
    if (item_type >= TWTY_STR32)
        return item_from_text(item_type, text);
    return item_from_number(item_type, to_number(text));
}

// Pixel value at (x, y) of a pattern: 0 black to 255 white.
int pattern_grey(const std::string& pattern, int x, int y)
{
    if (pattern == "white")
        return 255;
    if (pattern == "black")
        return 0;
    // Black lines two pixels wide, every 40 pixels in both directions.
    if (pattern == "grid")
        return (x % 40 < 2 || y % 40 < 2) ? 0 : 255;
    // Bands of 20 rows, white first: rows 0 to 19 are white, 20 to 39 black.
    return (y / 20) % 2 ? 0 : 255; // stripes
}

// Draws the page row by row from the pattern's grey value. Depths other than 1, 4 and 8 are
// written as three bytes a pixel.
std::vector<std::byte> page_dib(const PageFormat& format)
{
    DibFormat dib {format.width, format.height, format.bits, pixels_per_metre(format.dpi),
        pixels_per_metre(format.dpi)};
    return make_dib(dib, [&](int row, std::span<std::byte> bytes) {
        for (int x = 0; x < format.width; ++x) {
            const int grey = pattern_grey(format.pattern, x, row);
            switch (format.bits) {
            case 1:
                // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Set bits are ORed
                // in, so black depends on the row arriving zeroed; the 4-bit case does the same.
                if (grey >= 128)
                    bytes[static_cast<std::size_t>(x / 8)] |= std::byte(0x80 >> (x % 8));
                break;
            case 4: {
                // Scales 0..255 to 0..15; the even pixel takes the high half of the byte.
                const auto nibble = static_cast<unsigned>(grey * 15 / 255);
                bytes[static_cast<std::size_t>(x / 2)] |= std::byte((x % 2) ? nibble : nibble << 4);
                break;
            }
            case 8:
                bytes[static_cast<std::size_t>(x)] = std::byte(grey);
                break;
            default: {
                const auto at = static_cast<std::size_t>(x) * 3;
                bytes[at] = std::byte(grey); // blue
                // The channels differ, so a swap of them shows: grey 255 gives blue 255, green
                // 191, red 0, and grey 0 gives blue 0, green 64, red 255.
                bytes[at + 1] = std::byte(grey / 2 + 64); // green
                bytes[at + 2] = std::byte(255 - grey); // red
            }
            }
        }
    });
}

// load() has to succeed before anything else is called. enable() then fixes the size of a batch,
// transfer() draws the current page without using it up, and end_transfer() moves on to the next.
// The feeder's stock carries over from batch to batch.
class ScriptedSource final : public Source {
public:
    bool load(const std::string& path);

    TW_UINT16 capability(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition) override;
    TW_UINT16 enable(bool interface_only) override;
    int pending() override { return batch_left_; }
    std::vector<std::byte> transfer(TW_UINT16& condition) override;
    int end_transfer() override;
    // Drops the rest of the batch; pages not yet fed stay in the feeder.
    void reset() override { batch_left_ = 0; }

private:
    bool read_cap(const std::vector<std::string>& words);
    // The empty-feeder fault outweighs the page count, so pages can be scripted and still be
    // reported as missing.
    bool feeder_loaded() const { return has_feeder_ && !empty_feeder_ && feeder_pages_ > 0; }
    void refresh_derived();
    void log_set(const TW_CAPABILITY& cap, TW_UINT16 rc);

    CapabilityStore caps_;
    bool has_feeder_ = false;
    // Pages still in the feeder; end_transfer() counts them down.
    int feeder_pages_ = 0;
    PageFormat feeder_format_;
    // The pattern of each feeder page in feeding order, and how many pages were fed.
    std::vector<std::string> feeder_patterns_;
    int feeder_fed_ = 0;
    PageFormat flatbed_format_;
    // Counted from 1. The default 0 matches no transfer, because transfers_ is raised before the
    // comparison.
    int failing_transfer_ = 0;
    bool close_request_ = false;
    bool empty_feeder_ = false;
    TW_UINT16 supported_caps_container_ = TWON_ARRAY;
    std::string log_path_;

    // Counts over the life of the source, failed transfers included, and does not start again with
    // a batch.
    int transfers_ = 0;
    int batch_left_ = 0;
    bool batch_from_feeder_ = false;
};

// Takes exactly five words from first on: bits, width, height, dpi, pattern. Width and height have
// to be positive, which also catches words that are not numbers, as those become 0.
bool read_format(const std::vector<std::string>& words, std::size_t first, PageFormat& format)
{
    if (words.size() != first + 5)
        return false;
    format.bits = static_cast<int>(to_number(words[first]));
    format.width = static_cast<int>(to_number(words[first + 1]));
    format.height = static_cast<int>(to_number(words[first + 2]));
    format.dpi = to_number(words[first + 3]);
    format.pattern = words[first + 4];
    return format.width > 0 && format.height > 0;
}

// In "cap ICAP_PIXELTYPE enum UINT16 0 0 0 1 2" the words at 4 and 5 are the current and default
// index, and the values 0, 1, 2 start at 6. For the other containers the values start at 4.
bool ScriptedSource::read_cap(const std::vector<std::string>& words)
{
    if (words.size() < 5)
        return false;
    auto cap = capability_from_name(words[1]);
    auto con_type = container_from_name(words[2]);
    auto item_type = item_type_from_name(words[3]);
    if (!cap || !con_type || !item_type)
        return false;
    Container container;
    container.con_type = *con_type;
    container.item_type = *item_type;
    std::size_t first_value = 4;
    if (*con_type == TWON_ENUMERATION) {
        if (words.size() < 7)
            return false;
        container.current_index = static_cast<TW_UINT32>(to_number(words[4]));
        container.default_index = static_cast<TW_UINT32>(to_number(words[5]));
        first_value = 6;
    }
    for (std::size_t i = first_value; i < words.size(); ++i)
        container.items.push_back(to_item(*item_type, words[i]));
    if (*con_type == TWON_ONEVALUE && container.items.size() != 1)
        return false;
    if (*con_type == TWON_RANGE && container.items.size() != 5)
        return false;
    // The indices point into the items, so both have to be below their number; with three values 2
    // is the highest.
    if (*con_type == TWON_ENUMERATION
        && (container.current_index >= container.items.size() || container.default_index >= container.items.size()))
        return false;
    caps_.declare(*cap, std::move(container));
    return true;
}

// One bad line refuses the whole script. The built-in capabilities are declared before the first
// line is read, so the script's own cap lines come after them.
bool ScriptedSource::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    log_path_ = path + ".log";
    caps_.declare(CAP_XFERCOUNT, one_value(TWTY_INT16, item_from_number(TWTY_INT16, -1)));
    Container mechanism;
    mechanism.con_type = TWON_ENUMERATION;
    mechanism.item_type = TWTY_UINT16;
    mechanism.items = {item_from_number(TWTY_UINT16, TWSX_NATIVE)};
    caps_.declare(ICAP_XFERMECH, mechanism);
    for (std::string line; std::getline(in, line);) {
        // A '#' cuts the line wherever it stands, inside a value or a path too.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        const auto words = words_of(line);
        if (words.empty())
            continue;
        bool good = true;
        if (words[0] == "cap") {
            good = read_cap(words);
        } else if (words[0] == "feeder") {
            // The pages are word 1 and the format words 2 to 6, so read_format() gets the first
            // seven words, with the first pattern as the last of them.
            good = words.size() >= 7 && read_format({words.begin(), words.begin() + 7}, 2, feeder_format_);
            has_feeder_ = good;
            feeder_pages_ = good ? static_cast<int>(to_number(words[1])) : 0;
            // "feeder 3 1 850 1100 100 white black" keeps white and black. std::min holds the
            // start within a line that is too short, which is refused below.
            feeder_patterns_.assign(words.begin() + std::min<std::ptrdiff_t>(6, std::ssize(words)), words.end());
        } else if (words[0] == "flatbed") {
            good = read_format(words, 1, flatbed_format_);
        } else if (words[0] == "fault" && words.size() >= 2) {
            if (words[1] == "transfer" && words.size() == 3)
                failing_transfer_ = static_cast<int>(to_number(words[2]));
            else if (words[1] == "close-request")
                close_request_ = true;
            else if (words[1] == "empty-feeder")
                empty_feeder_ = true;
            else if (words[1] == "supported-caps" && words.size() == 3 && container_from_name(words[2]))
                supported_caps_container_ = *container_from_name(words[2]);
            else
                good = false;
        } else if (words[0] == "log" && words.size() == 2) {
            log_path_ = words[1];
        } else {
            good = false;
        }
        if (!good)
            return false;
    }
    // A cap line for CAP_FEEDERENABLED takes precedence, so a script can have the feeder on from
    // the start.
    if (has_feeder_ && !caps_.supported(CAP_FEEDERENABLED))
        caps_.declare(CAP_FEEDERENABLED, one_value(TWTY_BOOL, item_from_number(TWTY_BOOL, 0)));
    refresh_derived();
    return true;
}

// Rebuilds the capabilities that depend on other state: the loaded flag follows the page count,
// and the supported list follows whatever is declared.
void ScriptedSource::refresh_derived()
{
    if (has_feeder_)
        caps_.declare(CAP_FEEDERLOADED, one_value(TWTY_BOOL, item_from_number(TWTY_BOOL, feeder_loaded())), true);
    Container supported;
    supported.con_type = TWON_ARRAY;
    supported.item_type = TWTY_UINT16;
    // Taken out first, so the push_back below enters it just once.
    caps_.forget(CAP_SUPPORTEDCAPS);
    auto list = caps_.supported_list();
    list.push_back(CAP_SUPPORTEDCAPS);
    std::sort(list.begin(), list.end());
    for (TW_UINT16 cap : list)
        supported.items.push_back(item_from_number(TWTY_UINT16, cap));
    // The script may ask for another container: a single value carries the lowest capability
    // number, as the list is sorted, and an enumeration keeps the whole list. Other choices leave
    // the array.
    if (supported_caps_container_ == TWON_ONEVALUE)
        supported = one_value(TWTY_UINT16, supported.items.front());
    else if (supported_caps_container_ == TWON_ENUMERATION)
        supported.con_type = TWON_ENUMERATION;
    caps_.declare(CAP_SUPPORTEDCAPS, std::move(supported), true);
}

// Logs what the application sent, not what the store made of it. The file is opened for appending
// and closed at each call, so the line is written out by the return. An unreadable container gives
// "? ?".
void ScriptedSource::log_set(const TW_CAPABILITY& cap, TW_UINT16 rc)
{
    std::ofstream log(log_path_, std::ios::app);
    log << capability_name(cap.Cap) << ' ' << container_name(cap.ConType);
    auto value = read_container(cap.ConType, cap.hContainer);
    if (!value) {
        log << " ? ?";
    } else {
        log << ' ' << item_type_name(value->item_type);
        for (const std::string& item : value->items) {
            if (value->item_type >= TWTY_STR32)
                log << ' ' << item_text(item);
            else
                log << ' ' << item_number(value->item_type, item);
        }
    }
    log << (rc == TWRC_SUCCESS ? "" : " (refused)") << '\n';
}

// The derived capabilities are refreshed before the answer, so it reflects pages fed since the
// last call. Logging comes after it, because the line also tells whether the setting was refused.
TW_UINT16 ScriptedSource::capability(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition)
{
    refresh_derived();
    const TW_UINT16 rc = caps_.answer(message, cap, condition);
    if (message == MSG_SET)
        log_set(cap, rc);
    return rc;
}

TW_UINT16 ScriptedSource::enable(bool interface_only)
{
    if (interface_only)
        return MSG_CLOSEDSOK;
    // Applies until a first transfer has been made; after that the source enables normally.
    if (close_request_ && transfers_ == 0)
        return MSG_CLOSEDSREQ;
    const int count = static_cast<int>(caps_.number(CAP_XFERCOUNT, -1));
    // An enabled feeder without paper falls back to a single flatbed page.
    batch_from_feeder_ = caps_.number(CAP_FEEDERENABLED) != 0 && feeder_loaded();
    // With 3 pages in the feeder, a count of -1 gives 3, a count of 2 gives 2 and a count of 5
    // gives 3. A count of 0 is raised to 1 below.
    if (batch_from_feeder_)
        batch_left_ = count < 0 ? feeder_pages_ : std::min(count, feeder_pages_);
    else
        batch_left_ = 1;
    if (batch_left_ <= 0)
        batch_left_ = 1;
    return MSG_XFERREADY;
}

std::vector<std::byte> ScriptedSource::transfer(TW_UINT16& condition)
{
    ++transfers_;
    // A failed transfer uses up its number, so the fault strikes once and the following transfer
    // goes through.
    if (transfers_ == failing_transfer_) {
        condition = TWCC_OPERATIONERROR;
        return {};
    }
    PageFormat format = flatbed_format_;
    if (batch_from_feeder_) {
        format = feeder_format_;
        const auto named = static_cast<std::size_t>(feeder_fed_);
        // With patterns white and black, the pages take white, black, black and so on. An accepted
        // feeder line has at least one pattern, so size() - 1 does not wrap.
        format.pattern = feeder_patterns_[std::min(named, feeder_patterns_.size() - 1)];
    }
    auto dib = page_dib(format);
    if (dib.empty())
        condition = TWCC_BADVALUE;
    return dib;
}

// Here the page leaves the feeder, also if its transfer failed. Fed and remaining pages move
// together, so feeder_fed_ remains the index of the next page's pattern.
int ScriptedSource::end_transfer()
{
    if (batch_left_ > 0) {
        --batch_left_;
        if (batch_from_feeder_ && feeder_pages_ > 0) {
            --feeder_pages_;
            ++feeder_fed_;
        }
    }
    return batch_left_;
}

} // namespace

// A script that cannot be opened or has a bad line is reported as TWCC_NODS, as if there were no
// data source.
std::unique_ptr<Source> open_scripted_source(const SourceEntry& entry, TW_UINT16& condition)
{
    auto source = std::make_unique<ScriptedSource>();
    if (!source->load(entry.script)) {
        condition = TWCC_NODS;
        return nullptr;
    }
    return source;
}

} // namespace twain
