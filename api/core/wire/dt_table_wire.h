// The user-table descriptor on the wire, and descriptors held in one block of memory.
//
// A descriptor travels as seven counts (columns; indexes and key-list entries; their
// members; rules; steps; bytes of rule and step texts; bytes of index texts), its fixed
// fields, its entries and texts, then its companion in the same form. A received descriptor
// is built in one block that holds the descriptor, the columns, the indexes followed by their
// members, the key list followed by its members, the rules, the steps and the texts, in this
// order. The counts come from the peer: they are checked against one another and the block
// is capped before anything is allocated, and every entry and text is read against them.
//
//   DtTableBlock received;
//   if (ErrorWord error = kel_unpack_DT_TABLE(buffer, received)) return error;
//   received->columns[1].offset;   // computed from the columns, as KelInitTable does
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/user_tables.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The largest block a received descriptor may take: its size is kept in a short.
inline constexpr std::size_t dt_table_block_limit = 32767;
// The longest companion chain a received descriptor may have.
inline constexpr int dt_table_chain_limit = 32;

// Owns a received descriptor's block and those of its companions.
class DtTableBlock {
public:
    DtTableBlock() = default;
    DtTableBlock(DtTableBlock&&) noexcept = default;
    DtTableBlock& operator=(DtTableBlock&&) noexcept = default;

    DT_TABLE* get() const { return table_; }
    DT_TABLE& operator*() const { return *table_; }
    DT_TABLE* operator->() const { return table_; }
    explicit operator bool() const { return table_ != nullptr; }
    // The block of this descriptor (not of its companions).
    std::span<const std::byte> bytes() const;
    void reset() { *this = DtTableBlock {}; }

private:
    friend class DtTableReader;
    std::unique_ptr<std::max_align_t[]> storage_;
    std::size_t size_ = 0;
    DT_TABLE* table_ = nullptr;
    std::unique_ptr<DtTableBlock> companion_;
};

// Packs the descriptor and its companion chain. Returns 1, or 0 when a packet could not be
// sent.
int kel_pack_DT_TABLE(PacketBuffer& buffer, const DT_TABLE& table);

// Receives a descriptor. An empty owner gets a new block; a held descriptor (or a declared
// one) is refreshed in place: its fields take the received values and the received texts are
// dropped, and a descriptor of another shape is left as it was. Returns 0; KelErr number 59
// when the block would be larger than the limit or cannot be allocated, or the descriptor
// does not fit the one it refreshes; number 75 when the counts disagree with the entries or
// the stream ends. After 59 for the limit and after 75 the buffer is broken.
ErrorWord kel_unpack_DT_TABLE(PacketBuffer& buffer, DtTableBlock& table);
ErrorWord kel_unpack_DT_TABLE(PacketBuffer& buffer, DT_TABLE& table);

// One entry each, in the field order of the wire form. The unpackers return the entry's
// count of the parts that follow it (rules of a column, members of an index, steps of a
// rule); the caller gives the parts their place.
int kel_pack_DT_COLUMN(PacketBuffer& buffer, const DT_COLUMN& column);
int kel_unpack_DT_COLUMN(PacketBuffer& buffer, DT_COLUMN& column);
int kel_pack_DT_INDEX(PacketBuffer& buffer, const DT_INDEX& index);
int kel_unpack_DT_INDEX(PacketBuffer& buffer, DT_INDEX& index);
int kel_pack_DT_MEMBER(PacketBuffer& buffer, const DT_MEMBER& member);
DT_MEMBER kel_unpack_DT_MEMBER(PacketBuffer& buffer);
int kel_pack_DT_RULE(PacketBuffer& buffer, const DT_RULE& rule);
int kel_unpack_DT_RULE(PacketBuffer& buffer, DT_RULE& rule);
int kel_pack_DT_STEP(PacketBuffer& buffer, const DT_STEP& step);
void kel_unpack_DT_STEP(PacketBuffer& buffer, DT_STEP& step);

// A scheme: a descriptor stored as one block: a 4-byte prefix, the descriptor, its columns,
// its indexes, its key list, then the members of the indexes and of the key list, each part
// starting at a boundary of 4 bytes, or of its own alignment where that is larger. Where each
// part lies for the given counts:
struct SchemeLayout {
    std::size_t table = 0;
    std::size_t columns = 0;
    std::size_t indexes = 0;
    std::size_t key_list = 0;
    std::size_t members = 0;
    std::size_t size = 0; // bytes of the whole block
};
SchemeLayout scheme_layout(
    std::size_t columns, std::size_t indexes, std::size_t keys, std::size_t members);

// Points the descriptor stored in the block at its columns, indexes and key list (an empty
// key list when its count is 0) and gives each index and key-list entry its slice of the
// members, in order. The counts are those the stored parts hold. A block that is too small
// for its counts, or not aligned for a descriptor, is left as it is (and logged). Returns 0.
int KelInitScheme(std::span<std::byte> block);
