/*
 * Turns single values into big-endian bytes for kel_pack and rebuilds them from kel_unpack, with
 * packet boundaries left to the buffer. Packers pass on kel_pack's result, and the composite ones
 * stop at the first failed part. The fixed-size readers ignore kel_unpack's result and rely on
 * zeroed bytes, so a caller learns of a failure from the buffer's state rather than from the
 * value. Length-prefixed readers share one pattern: read the length, treat -1 as absent, break the
 * buffer on other negatives, then consume exactly the announced bytes so that the next item starts
 * in the right place.
 */
#include "api/core/wire/packet_items.h"

#include "api/core/wire/byte_order.h"
#include "base/log.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Texts and blocks are read in pieces of this size, so memory grows with the bytes that
// really arrive.
constexpr std::size_t read_piece = 4096;

template <std::size_t N>
int pack_bytes(PacketBuffer& buffer, const std::array<std::uint8_t, N>& bytes)
{
    return kel_pack(buffer, bytes);
}

std::int16_t read_16(PacketBuffer& buffer)
{
    std::array<std::uint8_t, 2> bytes {};
    kel_unpack(buffer, bytes);
    return from_big_endian_16(bytes);
}

// A receive that fails midway leaves the bytes that arrived followed by zeros, so the result may
// be a partial value, not just 0.
std::int32_t read_32(PacketBuffer& buffer)
{
    std::array<std::uint8_t, 4> bytes {};
    kel_unpack(buffer, bytes);
    return from_big_endian_32(bytes);
}

// Converts to the wire's whole thousandths. NaN becomes 0, and the range checks come before the
// casts because converting an out-of-range double to an integer is undefined behaviour.
std::int32_t thousandths(double value)
{
    if (std::isnan(value))
        return 0;
    const double scaled = value * 1000.0;
    if (scaled >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (scaled <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    // A value received as whole thousandths (k / 1000.0) can come back a hair below k, which
    // truncation would turn into k - 1; within a few units of rounding it is k.
    const double nearest = std::nearbyint(scaled);
    // The tolerance is relative, so it grows with the value. For example, 1.005 * 1000 gives
    // 1004.9999999999999, which is within it and becomes 1005, while 1.0059 scales to about
    // 1005.9, fails the test and is cut to 1005.
    if (std::fabs(scaled - nearest) <= std::fabs(nearest) * 4 * DBL_EPSILON)
        return static_cast<std::int32_t>(nearest);
    return static_cast<std::int32_t>(std::trunc(scaled));
}

// Caps a size at INT32_MAX, since a larger one would turn negative and be read as absent or bad.
// Callers must cut the payload to the returned length too, or prefix and bytes would disagree.
std::int32_t wire_length(std::size_t size)
{
    return static_cast<std::int32_t>(std::min<std::size_t>(size, INT32_MAX));
}

void report_bad_length(PacketBuffer& buffer, const char* item, std::int32_t length)
{
    zun_logerr("%s: bad length %d", item, length);
    buffer.mark_broken();
}

// Reads length bytes as they arrive; stops early when the stream fails.
bool read_growing(PacketBuffer& buffer, std::int32_t length, auto& out)
{
    std::size_t remaining = static_cast<std::size_t>(length);
    while (remaining > 0) {
        const std::size_t piece = std::min(remaining, read_piece);
        const std::size_t old_size = out.size();
        out.resize(old_size + piece);
        // Both checks are needed: a byte source that runs out breaks the buffer yet still returns
        // 1. On failure out keeps its enlarged size, with zeros where bytes are missing. A length
        // of 10000 is read as 4096, 4096 and 1808.
        const int read
            = kel_unpack(buffer, reinterpret_cast<std::uint8_t*>(out.data()) + old_size, piece);
        if (!read || buffer.broken())
            return false;
        remaining -= piece;
    }
    return true;
}

} // namespace

int kel_pack_ch(PacketBuffer& buffer, char value)
{
    const std::array<std::uint8_t, 1> byte {static_cast<std::uint8_t>(value)};
    return pack_bytes(buffer, byte);
}

int kel_pack_short(PacketBuffer& buffer, std::int16_t value)
{
    return pack_bytes(buffer, big_endian_16(value));
}

int kel_pack_int(PacketBuffer& buffer, std::int32_t value)
{
    return pack_bytes(buffer, big_endian_32(value));
}

int kel_pack_long(PacketBuffer& buffer, std::int32_t value)
{
    return pack_bytes(buffer, big_endian_32(value));
}

int kel_pack_Ilong(PacketBuffer& buffer, std::int32_t value)
{
    return pack_bytes(buffer, big_endian_32(value));
}

int kel_pack_double(PacketBuffer& buffer, double value)
{
    return pack_bytes(buffer, big_endian_32(thousandths(value)));
}

int kel_pack_str(PacketBuffer& buffer, std::optional<std::string_view> text)
{
    // The scope spans both the length and the characters, so a secret mark is not used up by the
    // length alone.
    PacketItemScope item(buffer);
    if (!text)
        return pack_bytes(buffer, big_endian_32(-1));
    const std::int32_t length = wire_length(text->size());
    if (!pack_bytes(buffer, big_endian_32(length)))
        return 0;
    return kel_pack(buffer,
        std::span(
            reinterpret_cast<const std::uint8_t*>(text->data()), static_cast<std::size_t>(length)));
}

int kel_pack_string(PacketBuffer& buffer, std::string_view text)
{
    PacketItemScope item(buffer);
    // An embedded NUL would end the reader's string early and leave the remainder to be taken for
    // the next item. "ab", NUL, "cd" therefore travels as 'a' 'b' 0.
    text = text.substr(0, text.find('\0'));
    if (!kel_pack(
            buffer, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        return 0;
    return kel_pack_ch(buffer, '\0');
}

int kel_rev_pack(PacketBuffer& buffer, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> reversed(bytes.rbegin(), bytes.rend());
    return kel_pack(buffer, reversed);
}

int kel_pack_kel_data_t(PacketBuffer& buffer, std::span<const std::uint8_t> block)
{
    PacketItemScope item(buffer);
    const std::int32_t length = wire_length(block.size());
    if (!pack_bytes(buffer, big_endian_32(length)))
        return 0;
    return kel_pack(buffer, block.first(static_cast<std::size_t>(length)));
}

char kel_unpack_ch(PacketBuffer& buffer)
{
    std::uint8_t byte = 0;
    kel_unpack(buffer, &byte, 1);
    const char value = static_cast<char>(byte);
    KelParseLog(buffer, "%c", value);
    return value;
}

std::int16_t kel_unpack_short(PacketBuffer& buffer)
{
    const std::int16_t value = read_16(buffer);
    KelParseLog(buffer, "%hd", value);
    return value;
}

std::int32_t kel_unpack_int(PacketBuffer& buffer)
{
    const std::int32_t value = read_32(buffer);
    KelParseLog(buffer, "%d", value);
    return value;
}

std::int32_t kel_unpack_long(PacketBuffer& buffer)
{
    const std::int32_t value = read_32(buffer);
    KelParseLog(buffer, "%ld", static_cast<long>(value));
    return value;
}

std::int32_t kel_unpack_Ilong(PacketBuffer& buffer)
{
    const std::int32_t value = read_32(buffer);
    KelParseLog(buffer, "%ld", static_cast<long>(value));
    return value;
}

double kel_unpack_double(PacketBuffer& buffer)
{
    const double value = read_32(buffer) / 1000.0;
    KelParseLog(buffer, "%.4lf", value);
    return value;
}

int kel_unpack_str(PacketBuffer& buffer, std::span<char> field)
{
    const std::int32_t length = read_32(buffer);
    // The field keeps its earlier contents, and those are what the trace shows.
    if (length == -1) {
        KelParseLog(buffer, "\"%.*s\"", static_cast<int>(::strnlen(field.data(), field.size())),
            field.data());
        return 0;
    }
    if (length < 0) {
        std::fill(field.begin(), field.end(), '\0');
        report_bad_length(buffer, "kel_unpack_str()", length);
        return 0;
    }
    const std::size_t room = field.empty() ? 0 : field.size() - 1;
    // One byte is reserved for the NUL. With a 16-byte field and a length of 20, 15 characters are
    // kept and the other 5 are read with a null target, which keeps the stream in step.
    const std::size_t keep = std::min(static_cast<std::size_t>(length), room);
    kel_unpack(buffer, reinterpret_cast<std::uint8_t*>(field.data()), keep);
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(keep), field.end(), '\0');
    if (static_cast<std::size_t>(length) > keep)
        kel_unpack(buffer, nullptr, static_cast<std::size_t>(length) - keep);
    KelParseLog(buffer, "\"%.*s\"", static_cast<int>(keep), field.data());
    return 1;
}

void kel_unpack_string(PacketBuffer& buffer, std::span<char> field)
{
    const std::size_t room = field.empty() ? 0 : field.size() - 1;
    std::size_t kept = 0;
    for (;;) {
        std::uint8_t byte = 0;
        kel_unpack(buffer, &byte, 1);
        // A failed read gives a zero byte, which ends the string as well.
        if (byte == 0 || buffer.broken())
            break;
        // Characters beyond the room are still consumed up to the NUL, so the next item is read
        // from its proper start.
        if (kept < room)
            field[kept++] = static_cast<char>(byte);
    }
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(kept), field.end(), '\0');
    KelParseLog(buffer, "\"%.*s\"", static_cast<int>(kept), field.data());
}

std::optional<std::string> kel_unpack_malloc(PacketBuffer& buffer)
{
    const std::int32_t length = read_32(buffer);
    if (length == -1) {
        KelParseLog(buffer, "%d bytes [%s]", length, "(null)");
        return std::nullopt;
    }
    if (length < 0) {
        report_bad_length(buffer, "kel_unpack_malloc()", length);
        return std::nullopt;
    }
    std::string text;
    // The result is not checked: after a failed read the caller still gets a text, possibly
    // partial and zero-filled, and must look at the buffer to tell. The trace prints the announced
    // length, not the number of bytes that arrived.
    read_growing(buffer, length, text);
    KelParseLog(buffer, "%d bytes [%s]", length, text.c_str());
    return text;
}

int kel_unpack_kel_data_t(PacketBuffer& buffer, DataBlock& block)
{
    // Cleared first because read_growing appends; a reused block would otherwise keep its old
    // bytes in front.
    block.clear();
    const std::int32_t length = read_32(buffer);
    if (length == -1)
        return 1;
    if (length < 0) {
        report_bad_length(buffer, "kel_unpack_kel_data_t()", length);
        return 0;
    }
    return read_growing(buffer, length, block) ? 1 : 0;
}

// Undoes kel_rev_pack: bytes 1 2 3 travel as 3 2 1 and are stored as 1 2 3. After a partial read
// the zeroed tail ends up at the front.
void kel_rev_unpack(PacketBuffer& buffer, std::span<std::uint8_t> target)
{
    kel_unpack(buffer, target);
    std::reverse(target.begin(), target.end());
}

char kel_unpack_isNull(PacketBuffer& buffer)
{
    std::uint8_t byte = 0;
    kel_unpack(buffer, &byte, 1);
    // Only an absent argument is traced here. A failed read also yields 0, the value for a present
    // argument, so 0 alone does not prove that one follows.
    if (byte != 0)
        KelParseLog(buffer, "NULL");
    return static_cast<char>(byte);
}
