/*
 * Converts between Container values and the packed TWAIN blocks that are passed around as global
 * memory handles. Items travel as raw byte strings: item_from_number and item_from_text make them,
 * item_number and item_text read them back. container_block lays a container out in a new block,
 * and read_container rebuilds one after checking the block's size and counts. The two must agree
 * on the byte offsets: the item type comes first in 2 bytes, and items start at 2 for a one-value
 * or range, 6 for an array and 14 for an enumeration.
 */
#include "platform/twain/containers.h"

#include "platform/sys/movable_memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace twain {

namespace {

// Indexed by the item type number, so the order of the entries matters and a new type has to go in
// at its own number.
constexpr std::array<std::size_t, 13> item_sizes {1, 2, 4, 1, 2, 4, 2, 4, 16, 34, 66, 130, 256};

// Relies on the text types having consecutive numbers.
bool is_text(TW_UINT16 item_type)
{
    return item_type >= TWTY_STR32 && item_type <= TWTY_STR255;
}

// Copies the bytes instead of casting the pointer, because fields at offsets such as 2 and 6 are
// not aligned for 32-bit access.
std::uint32_t read_u32(const std::byte* at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

std::uint16_t read_u16(const std::byte* at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, at, 2);
    return value;
}

void put(std::byte* at, const void* from, std::size_t size)
{
    std::memcpy(at, from, size);
}

// A one-value's item slot is at least the 32-bit Item.
std::size_t slot_size(TW_UINT16 item_type)
{
    // A 2-byte item therefore still takes 4 bytes, while a 34-byte text takes 34.
    return std::max<std::size_t>(4, item_size(item_type));
}

// Locks a block for the length of a read or write.
class Locked {
public:
    explicit Locked(TW_HANDLE block)
        : block_(block)
        , bytes_(static_cast<std::byte*>(sys::GlobalLock(block)))
        , size_(sys::GlobalSize(block))
    {
    }
    ~Locked()
    {
        // A lock that failed must not be undone, or the block's lock count would no longer match.
        if (bytes_)
            sys::GlobalUnlock(block_);
    }
    // A copy would unlock the same block a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    std::byte* bytes() const { return bytes_; }
    // Gives 0 when the lock failed, so a size check alone already turns the block down.
    std::size_t size() const { return bytes_ ? size_ : 0; }

private:
    TW_HANDLE block_;
    std::byte* bytes_;
    std::size_t size_;
};

} // namespace

std::size_t item_size(TW_UINT16 item_type)
{
    // A size of 0 marks an unknown type, and callers use it as their test for one.
    return item_type < item_sizes.size() ? item_sizes[item_type] : 0;
}

std::string item_from_number(TW_UINT16 item_type, double value)
{
    const std::size_t size = item_size(item_type);
    std::string item(size, '\0');
    // Text and frame types have no single number; they come back as zero bytes of the right
    // length, and an unknown type as an empty string.
    if (size == 0 || is_text(item_type) || item_type == TWTY_FRAME)
        return item;
    // Infinities and NaN become 0, since converting them to an integer is undefined.
    if (!std::isfinite(value))
        value = 0;
    if (item_type == TWTY_FIX32) {
        // 16.16 fixed point, kept as TW_FIX32 keeps it: the whole part (signed) in the low
        // 16 bits, the fraction in the high 16.
        const double clamped = std::clamp(value, -32768.0, 32767.99998);
        // Rounds to the nearest 1/65536. For 1.5 this gives 98304, split into Whole 1 and Frac
        // 32768; for -0.25 it gives -16384, split into Whole -1 and Frac 49152. The upper clamp
        // keeps the rounded result within 32 bits.
        const auto fixed = static_cast<std::int32_t>(std::floor(clamped * 65536.0 + 0.5));
        TW_FIX32 parts {static_cast<TW_INT16>(fixed >> 16), static_cast<TW_UINT16>(fixed & 0xffff)};
        std::memcpy(item.data(), &parts, 4);
        return item;
    }
    const double clamped = std::clamp(value, -2147483648.0, 4294967295.0);
    // The range spans signed and unsigned 32-bit values, and the fraction is cut off. The copy
    // then takes the low bytes, which relies on their coming first in memory: -1 becomes all one
    // bits at each size, and 70000 in a 16-bit type wraps to 4464.
    const auto whole = static_cast<std::int64_t>(clamped);
    const auto bits = static_cast<std::uint32_t>(whole);
    std::memcpy(item.data(), &bits, size);
    return item;
}

std::string item_from_text(TW_UINT16 item_type, std::string_view text)
{
    const std::size_t size = item_size(item_type);
    std::string item(size, '\0');
    if (size == 0)
        return item;
    // Keeps at least one zero byte at the end: a 34-byte item holds at most 33 characters.
    text = text.substr(0, size - 1);
    std::memcpy(item.data(), text.data(), text.size());
    return item;
}

double item_number(TW_UINT16 item_type, std::string_view item)
{
    // An item shorter than its type reads as 0, which keeps the fixed-size copies below inside the
    // string.
    if (item.size() < item_size(item_type) || item_size(item_type) == 0)
        return 0;
    std::uint32_t bits = 0;
    switch (item_type) {
    case TWTY_INT8:
        return static_cast<std::int8_t>(item[0]);
    case TWTY_UINT8:
        return static_cast<std::uint8_t>(item[0]);
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: {
        std::uint16_t half = 0;
        std::memcpy(&half, item.data(), 2);
        if (item_type == TWTY_INT16)
            return static_cast<std::int16_t>(half);
        if (item_type == TWTY_BOOL)
            return half ? 1 : 0;
        return half;
    }
    case TWTY_INT32:
        std::memcpy(&bits, item.data(), 4);
        return static_cast<std::int32_t>(bits);
    case TWTY_UINT32:
        std::memcpy(&bits, item.data(), 4);
        return bits;
    case TWTY_FIX32: {
        TW_FIX32 parts {};
        std::memcpy(&parts, item.data(), 4);
        // The fraction always adds to the signed whole part: Whole -1 with Frac 49152 is -1 + 0.75
        // = -0.25.
        return parts.Whole + parts.Frac / 65536.0;
    }
    default:
        return 0;
    }
}

std::string item_text(std::string_view item)
{
    // An item without a zero byte is taken whole, as find then gives npos.
    return std::string(item.substr(0, item.find('\0')));
}

Container one_value(TW_UINT16 item_type, std::string item)
{
    Container container;
    container.con_type = TWON_ONEVALUE;
    container.item_type = item_type;
    container.items.push_back(std::move(item));
    return container;
}

std::string current_item(const Container& container)
{
    if (container.items.empty())
        return {};
    switch (container.con_type) {
    case TWON_ENUMERATION:
        // An index past the end gives an empty string instead of reading outside the list.
        return container.current_index < container.items.size()
            ? container.items[container.current_index]
            : std::string {};
    case TWON_RANGE:
        // A range holds exactly five values, and the current one is the last.
        return container.items.size() == 5 ? container.items[4] : std::string {};
    default:
        return container.items.front();
    }
}

// Returns null for an unknown item or container type, a wrong number of items, or a failed
// allocation. The size is worked out first, and the second switch must write within it. The block
// is unlocked again when the function returns, and the handle goes to the caller.
TW_HANDLE container_block(const Container& container)
{
    const std::size_t size = item_size(container.item_type);
    if (size == 0)
        return nullptr;
    std::size_t total = 0;
    switch (container.con_type) {
    case TWON_ONEVALUE:
        if (container.items.size() != 1)
            return nullptr;
        total = 2 + slot_size(container.item_type);
        break;
    case TWON_ENUMERATION:
        total = 14 + size * container.items.size();
        break;
    case TWON_ARRAY:
        total = 6 + size * container.items.size();
        break;
    case TWON_RANGE:
        // Each range value has a 4-byte slot, so wider types cannot be held; 2 + 5 * 4 gives the
        // 22 bytes below.
        if (size > 4 || container.items.size() != 5)
            return nullptr;
        total = 22;
        break;
    default:
        return nullptr;
    }
    // GHND asks for zeroed memory, so what short items leave unwritten in their slots is zero.
    TW_HANDLE block = sys::GlobalAlloc(sys::GHND, total);
    if (!block)
        return nullptr;
    Locked locked(block);
    std::byte* at = locked.bytes();
    put(at, &container.item_type, 2);
    // Copies at most one item's size, so an overlong string cannot run into the next item or past
    // the block.
    auto copy_item = [&](std::byte* to, const std::string& item) {
        std::memcpy(to, item.data(), std::min(item.size(), size));
    };
    switch (container.con_type) {
    case TWON_ONEVALUE:
        copy_item(at + 2, container.items.front());
        break;
    case TWON_ENUMERATION: {
        const auto count = static_cast<TW_UINT32>(container.items.size());
        put(at + 2, &count, 4);
        put(at + 6, &container.current_index, 4);
        put(at + 10, &container.default_index, 4);
        // Items follow the 14-byte header without gaps: the third 2-byte item is at 14 + 2 * 2 =
        // 18.
        for (std::size_t i = 0; i < container.items.size(); ++i)
            copy_item(at + 14 + i * size, container.items[i]);
        break;
    }
    case TWON_ARRAY: {
        const auto count = static_cast<TW_UINT32>(container.items.size());
        put(at + 2, &count, 4);
        for (std::size_t i = 0; i < container.items.size(); ++i)
            copy_item(at + 6 + i * size, container.items[i]);
        break;
    }
    case TWON_RANGE:
        for (std::size_t i = 0; i < 5; ++i)
            copy_item(at + 2 + i * 4, container.items[i]);
        break;
    }
    return block;
}

// Gives nullopt when the block cannot be locked, names an unknown type or is too small for what it
// claims to hold. Items are copied out, so the result does not depend on the block afterwards.
std::optional<Container> read_container(TW_UINT16 con_type, TW_HANDLE block)
{
    Locked locked(block);
    const std::byte* at = locked.bytes();
    const std::size_t total = locked.size();
    if (!at || total < 2)
        return std::nullopt;
    Container container;
    container.con_type = con_type;
    container.item_type = read_u16(at);
    const std::size_t size = item_size(container.item_type);
    if (size == 0)
        return std::nullopt;
    auto item_at = [&](std::size_t offset) {
        return std::string(reinterpret_cast<const char*>(at + offset), size);
    };
    switch (con_type) {
    case TWON_ONEVALUE:
        // Asks for the item's own bytes, not the full 4-byte slot, so a 2-byte value in a 4-byte
        // block is accepted.
        if (total < 2 + size)
            return std::nullopt;
        container.items.push_back(item_at(2));
        return container;
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        const std::size_t header = con_type == TWON_ENUMERATION ? 14 : 6;
        if (total < header)
            return std::nullopt;
        const std::uint32_t count = read_u32(at + 2);
        // Dividing the space left avoids the overflow that multiplying a huge count could cause. A
        // 14-byte array block of 4-byte items has room for (14 - 6) / 4 = 2.
        if (count > (total - header) / size)
            return std::nullopt;
        if (con_type == TWON_ENUMERATION) {
            container.current_index = read_u32(at + 6);
            container.default_index = read_u32(at + 10);
            // In an empty enumeration no index can be valid, so the two are let through unchecked;
            // otherwise both must point at an item.
            if (count != 0 && (container.current_index >= count || container.default_index >= count))
                return std::nullopt;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            container.items.push_back(item_at(header + i * size));
        return container;
    }
    case TWON_RANGE:
        if (size > 4 || total < 22)
            return std::nullopt;
        // Steps by the 4-byte slot but takes only the item's own size, matching how
        // container_block writes a range.
        for (std::size_t i = 0; i < 5; ++i)
            container.items.push_back(std::string(reinterpret_cast<const char*>(at + 2 + i * 4), size));
        return container;
    default:
        return std::nullopt;
    }
}

} // namespace twain
