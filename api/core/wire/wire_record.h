// What generic code knows of every fixed record and list object of the protocol: its name,
// its size in the caller's memory and its packer pair, so that dispatchers, tests and
// benchmarks can treat all of them alike.
//
//   WireRecord<fol_t>::pack(buffer, folder);
//   fol_t back = WireRecord<fol_t>::unpack(buffer);
#pragma once

#include "api/core/wire/packet_buffer.h"

#include <cstddef>
#include <string_view>

template <class Record> struct WireRecord;

// Declares the traits of one record type and checks at compile time that its memory layout
// keeps the record size callers and the wire types' storage table rely on.
#define KELAPI_WIRE_RECORD(type, bytes)                                                            \
    template <> struct WireRecord<type> {                                                          \
        static constexpr std::string_view name = #type;                                            \
        static constexpr std::size_t size = bytes;                                                 \
        static int pack(PacketBuffer& buffer, const type& record)                                  \
        {                                                                                          \
            return kel_pack_##type(buffer, record);                                                \
        }                                                                                          \
        static type unpack(PacketBuffer& buffer) { return kel_unpack_##type(buffer); }             \
    };                                                                                             \
    static_assert(sizeof(type) == (bytes), #type " must keep its record size")
