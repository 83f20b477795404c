// The primitive items of the server protocol, packed into and read out of a PacketBuffer.
// Integers travel big-endian without padding; a double travels as its value in
// thousandths; a str as a 4-byte length (-1 for no text at all) and its bytes; a string as
// its characters and a NUL. Every unpack function writes the decoded item to the buffer's
// trace.
//
// Lengths come from the peer and nothing marks the end of a message, so a reader trusts no
// length: a text longer than its field keeps what fits and the rest is read and dropped; a
// negative length other than -1 breaks the buffer; texts and data blocks grow only as their
// bytes arrive, never sized up front by the peer's number.
//
//   kel_pack_str(buffer, "F0001");          // 00 00 00 05 'F' '0' '0' '0' '1'
//   FixedText<16> id;
//   kel_unpack_str(buffer, id);
#pragma once

#include "api/core/wire/fixed_text.h"
#include "api/core/wire/packet_buffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bytes of a DataBlock item; its length travels in front of them.
using DataBlock = std::vector<std::uint8_t>;

// Packing: 1 on success, 0 when a packet could not be sent.
int kel_pack_ch(PacketBuffer& buffer, char value);
int kel_pack_short(PacketBuffer& buffer, std::int16_t value);
int kel_pack_int(PacketBuffer& buffer, std::int32_t value);
int kel_pack_long(PacketBuffer& buffer, std::int32_t value);
int kel_pack_Ilong(PacketBuffer& buffer, std::int32_t value);
// The value times 1000, cut towards zero (a value already in whole thousandths keeps them
// exactly); beyond what 4 bytes hold it saturates.
int kel_pack_double(PacketBuffer& buffer, double value);
// No text (nullopt) travels as the length -1.
int kel_pack_str(PacketBuffer& buffer, std::optional<std::string_view> text);
template <std::size_t N> int kel_pack_str(PacketBuffer& buffer, const FixedText<N>& text)
{
    return kel_pack_str(buffer, text.view());
}
// The characters up to the first NUL, then a NUL.
int kel_pack_string(PacketBuffer& buffer, std::string_view text);
// The bytes from the last to the first.
int kel_rev_pack(PacketBuffer& buffer, std::span<const std::uint8_t> bytes);
int kel_pack_kel_data_t(PacketBuffer& buffer, std::span<const std::uint8_t> block);

// Reading. After a failed receive the items read as zero or empty; the caller stops there.
char kel_unpack_ch(PacketBuffer& buffer);
std::int16_t kel_unpack_short(PacketBuffer& buffer);
std::int32_t kel_unpack_int(PacketBuffer& buffer);
std::int32_t kel_unpack_long(PacketBuffer& buffer);
std::int32_t kel_unpack_Ilong(PacketBuffer& buffer);
double kel_unpack_double(PacketBuffer& buffer);
// A str into a fixed-width field: at most field.size() - 1 characters and a NUL, the rest of
// the field cleared. Returns 1 when a text arrived; 0 for no text (the field is left as it
// was) or a bad length (the field is emptied and the buffer broken).
int kel_unpack_str(PacketBuffer& buffer, std::span<char> field);
template <std::size_t N> int kel_unpack_str(PacketBuffer& buffer, FixedText<N>& field)
{
    return kel_unpack_str(buffer, std::span<char>(field.area()));
}
// A NUL-ended string into a fixed-width field, kept as kel_unpack_str keeps a str.
void kel_unpack_string(PacketBuffer& buffer, std::span<char> field);
template <std::size_t N> void kel_unpack_string(PacketBuffer& buffer, FixedText<N>& field)
{
    kel_unpack_string(buffer, std::span<char>(field.area()));
}
// A str of any length as a new string; nullopt for no text or a bad length.
std::optional<std::string> kel_unpack_malloc(PacketBuffer& buffer);
// Returns 1 when the whole block arrived (no block at all, length -1, is an empty block);
// 0 when it did not or the length was bad.
int kel_unpack_kel_data_t(PacketBuffer& buffer, DataBlock& block);
// Stores the bytes from the last to the first.
void kel_rev_unpack(PacketBuffer& buffer, std::span<std::uint8_t> target);
// The presence byte in front of a request argument: non-zero when the argument is absent.
char kel_unpack_isNull(PacketBuffer& buffer);
