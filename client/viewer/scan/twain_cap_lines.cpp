/*
 * Converts the current value of a one-value TWAIN container to a line of text and back, and reads
 * and writes such lines through the platform's settings calls. Both directions share one layout: a
 * 2-byte item type at offset 0 and the item right behind it at offset 2. Loading builds the whole
 * container in a local buffer first, so a line that is refused never allocates a global block.
 */
#include "client/viewer/scan/twain_cap_lines.h"

#include "base/ini_file.h"
#include "base/profile.h"
#include "base/string_helpers.h"
#include "platform/sys/movable_memory.h"
#include "platform/sys/windows_folder.h"
#include "platform/twain/containers.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int line_limit = 260;

// Items start at offset 2, which is not aligned for 32 bits, so the value is copied out instead of
// read through a cast pointer.
std::int32_t read_i32(const std::byte* at)
{
    std::int32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

// A whole 32-bit number: signed, or unsigned up to 4294967295 (kept as its 32 bits).
std::optional<std::int32_t> parse_number(std::string_view text)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, so "12x" is no number.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX))
        return std::nullopt;
    // 4294967295 and -1 both end up as the same 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The fields of a line: cut at every ',' (empty fields kept), as zun_strtok cuts them.
std::vector<std::string> fields_of(std::string_view value)
{
    std::vector<std::string> fields;
    const std::string text(value);
    // Later calls pass null to go on in the same text, so text must outlive the loop.
    for (auto field = zun_strtok(text.c_str(), ","); field; field = zun_strtok(nullptr, ","))
        fields.push_back(std::move(*field));
    return fields;
}

} // namespace

std::size_t twain_cap_line_container_size(TW_UINT16 item_type)
{
    const std::size_t size = twain::item_size(item_type);
    return size ? 6 + size : 0;
}

std::optional<std::string> twain_cap_line_value(TW_UINT16 con_type, TW_HANDLE container)
{
    if (con_type != TWON_ONEVALUE)
        return std::nullopt;
    const auto* bytes = static_cast<const std::byte*>(sys::GlobalLock(container));
    if (!bytes)
        return std::nullopt;
    const std::size_t size = sys::GlobalSize(container);
    std::optional<std::string> value;
    // A block too short for the type leaves value empty but still reaches the unlock below.
    if (size >= 2) {
        std::uint16_t type = 0;
        std::memcpy(&type, bytes, 2);
        const std::string prefix = std::to_string(type) + ",";
        if (type <= TWTY_FIX32) {
            // All 32 bits are taken even for narrower item types, hence 2 + 4 bytes.
            if (size >= 6)
                value = prefix + std::to_string(read_i32(bytes + 2));
        } else if (type == TWTY_FRAME) {
            // Four 32-bit sides behind the type: 2 + 4 * 4 = 18 bytes.
            if (size >= 18) {
                value = std::to_string(type);
                for (int i = 0; i < 4; ++i)
                    *value += "," + std::to_string(read_i32(bytes + 2 + i * 4));
            }
        } else if (type <= TWTY_STR255) {
            // The text may lack a terminator, so the search stops at the end of the block or of
            // the item, whichever comes first.
            const std::size_t room = std::min(size - 2, twain::item_size(type));
            const auto* text = reinterpret_cast<const char*>(bytes + 2);
            value = prefix + std::string(text, strnlen(text, room));
        } else {
            // An item type above 12 gives a present but empty value, distinct from nullopt.
            value = std::string {};
        }
    }
    sys::GlobalUnlock(container);
    return value;
}

TW_HANDLE twain_cap_line_container(std::string_view value)
{
    const auto fields = fields_of(value);
    if (fields.empty())
        return nullptr;
    const auto type = parse_number(fields[0]);
    // The range is checked before the cast to 16 bits, which would otherwise fold a large number
    // into a valid type.
    if (!type || *type < 0 || *type > TWTY_STR255)
        return nullptr;
    const auto item_type = static_cast<TW_UINT16>(*type);
    // The buffer starts zeroed, and its 6 spare bytes let a 32-bit item fit even for one-byte
    // types.
    std::vector<std::byte> block(twain_cap_line_container_size(item_type));
    std::memcpy(block.data(), &item_type, 2);
    if (item_type <= TWTY_FIX32) {
        if (fields.size() < 2)
            return nullptr;
        const auto item = parse_number(fields[1]);
        if (!item)
            return nullptr;
        std::memcpy(block.data() + 2, &*item, 4);
    } else if (item_type == TWTY_FRAME) {
        if (fields.size() < 5)
            return nullptr;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto side = parse_number(fields[1 + i]);
            if (!side)
                return nullptr;
            std::memcpy(block.data() + 2 + i * 4, &*side, 4);
        }
    } else {
        const std::string text = fields.size() >= 2 ? fields[1] : std::string {};
        // One byte is held back so the text stays terminated: type 9 has 34 bytes and takes 33
        // characters.
        const std::size_t room = twain::item_size(item_type) - 1;
        std::memcpy(block.data() + 2, text.data(), std::min(text.size(), room));
    }
    TW_HANDLE handle = sys::GlobalAlloc(sys::GHND, block.size());
    if (!handle)
        return nullptr;
    std::memcpy(sys::GlobalLock(handle), block.data(), block.size());
    sys::GlobalUnlock(handle);
    return handle;
}

std::optional<std::string> twain_read_cap_line(const std::string& file, const std::string& section, TW_UINT16 cap)
{
    std::string value;
    const std::string key = std::to_string(cap);
    // The extra one is room for the terminator; the default value tells an absent key from an
    // empty one.
    ini_get_string(section.c_str(), key.c_str(), profile_missing_value, value, line_limit + 1,
        sys::windows_folder_path(file));
    if (value == profile_missing_value)
        return std::nullopt;
    return value;
}

bool twain_write_cap_line(const std::string& file, const std::string& section, TW_UINT16 cap, const std::string& value)
{
    const std::string key = std::to_string(cap);
    return ini_write_string(section.c_str(), key.c_str(), value.c_str(), sys::windows_folder_path(file)) == 1;
}
