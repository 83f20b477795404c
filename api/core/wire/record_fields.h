// Private to the record and object packers: one field of a record packed or read by its
// type, and whole records packed or read from the list of their wire fields, which each
// record type gives as wire_fields(record): a tuple of references in wire order (a secret
// field as secret(field)).
#pragma once

#include "api/core/wire/packet_items.h"

#include <array>
#include <concepts>
#include <tuple>
#include <type_traits>

template <class R, class Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

inline int pack_field(PacketBuffer& buffer, char value)
{
    return kel_pack_ch(buffer, value);
}

inline int pack_field(PacketBuffer& buffer, std::int16_t value)
{
    return kel_pack_short(buffer, value);
}

inline int pack_field(PacketBuffer& buffer, std::int32_t value)
{
    return kel_pack_Ilong(buffer, value);
}

inline int pack_field(PacketBuffer& buffer, double value)
{
    return kel_pack_double(buffer, value);
}

template <std::size_t N> int pack_field(PacketBuffer& buffer, const FixedText<N>& text)
{
    return kel_pack_str(buffer, text);
}

template <class T, std::size_t N>
int pack_field(PacketBuffer& buffer, const std::array<T, N>& values)
{
    int sent = 1;
    for (const T& value : values)
        sent &= pack_field(buffer, value);
    return sent;
}

inline void unpack_field(PacketBuffer& buffer, char& value)
{
    value = kel_unpack_ch(buffer);
}

inline void unpack_field(PacketBuffer& buffer, std::int16_t& value)
{
    value = kel_unpack_short(buffer);
}

inline void unpack_field(PacketBuffer& buffer, std::int32_t& value)
{
    value = kel_unpack_Ilong(buffer);
}

inline void unpack_field(PacketBuffer& buffer, double& value)
{
    value = kel_unpack_double(buffer);
}

template <std::size_t N> void unpack_field(PacketBuffer& buffer, FixedText<N>& text)
{
    kel_unpack_str(buffer, text);
}

template <class T, std::size_t N> void unpack_field(PacketBuffer& buffer, std::array<T, N>& values)
{
    for (T& value : values)
        unpack_field(buffer, value);
}

// A field that holds a secret (a password scramble): packet dumps mask its bytes both ways
// and the trace shows "***" for it. A record's wire_fields name it as secret(field).
template <class Field> struct SecretField {
    Field& field;
};

template <class Field> SecretField<Field> secret(Field& field)
{
    return {field};
}

template <class Field> int pack_field(PacketBuffer& buffer, const SecretField<Field>& secret)
{
    buffer.mark_next_item_secret();
    PacketItemScope item(buffer);
    return pack_field(buffer, secret.field);
}

template <class Field> void unpack_field(PacketBuffer& buffer, const SecretField<Field>& secret)
{
    buffer.mark_next_item_secret();
    PacketItemScope item(buffer);
    unpack_field(buffer, secret.field);
}

// Packs the record's wire fields in order as one item. Returns 1, or 0 when any packet
// could not be sent.
template <class Record> int pack_record(PacketBuffer& buffer, const Record& record)
{
    PacketItemScope item(buffer);
    int sent = 1;
    std::apply([&](const auto&... field) { ((sent &= pack_field(buffer, field)), ...); },
        wire_fields(record));
    return sent;
}

// A record from zeros, its wire fields read in order.
template <class Record> Record unpack_record(PacketBuffer& buffer)
{
    Record record {};
    std::apply([&](auto&&... field) { (unpack_field(buffer, field), ...); }, wire_fields(record));
    return record;
}
