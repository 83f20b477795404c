#include "platform/sys/movable_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sys {

namespace {

// Every block starts with this record, so that any module's copy of these functions can
// check and free a handle another module allocated: the handle is the record's address.
struct alignas(std::max_align_t) BlockHeader {
    std::uint64_t mark;
    std::size_t size;
    unsigned locks;
};

constexpr std::uint64_t live_mark = 0x4B454C4F52414D4DULL;

BlockHeader* live_block(HGLOBAL block)
{
    auto* header = static_cast<BlockHeader*>(block);
    if (!header || header->mark != live_mark)
        return nullptr;
    return header;
}

} // namespace

HGLOBAL GlobalAlloc(unsigned flags, std::size_t size)
{
    if (size > static_cast<std::size_t>(1) << 40)
        return nullptr;
    void* memory = std::malloc(sizeof(BlockHeader) + size);
    if (!memory)
        return nullptr;
    auto* header = new (memory) BlockHeader {live_mark, size, 0};
    if (flags & GMEM_ZEROINIT)
        std::memset(header + 1, 0, size);
    return header;
}

void* GlobalLock(HGLOBAL block)
{
    BlockHeader* header = live_block(block);
    if (!header)
        return nullptr;
    ++header->locks;
    return header + 1;
}

bool GlobalUnlock(HGLOBAL block)
{
    BlockHeader* header = live_block(block);
    if (!header || header->locks == 0)
        return false;
    return --header->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    BlockHeader* header = live_block(block);
    if (!header)
        return block;
    header->mark = 0;
    std::free(header);
    return nullptr;
}

std::size_t GlobalSize(HGLOBAL block)
{
    BlockHeader* header = live_block(block);
    return header ? header->size : 0;
}

} // namespace sys
