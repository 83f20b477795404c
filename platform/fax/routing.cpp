/*
 * Gives out malloc blocks under a heap handle and records them in that heap's set, guarded by its
 * mutex. HeapFree releases just what the set holds, and the destructor frees the rest. The handle
 * is the address of the Blocks object, so it must not be used after the RoutingHeap is gone.
 */
#include "platform/fax/routing.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

struct fax::RoutingHeap::Blocks {
    std::mutex lock;
    std::set<void*> blocks;
};

namespace {

using Heap = fax::RoutingHeap::Blocks;

} // namespace

extern "C" void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes)
{
    auto* owner = static_cast<Heap*>(heap);
    if (!owner)
        return nullptr;
    // Zero bytes become one, so a null result means failure and not an empty block.
    void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block)
        return nullptr;
    std::lock_guard guard(owner->lock);
    owner->blocks.insert(block);
    return block;
}

extern "C" BOOL HeapFree(HANDLE heap, DWORD /*flags*/, void* block)
{
    auto* owner = static_cast<Heap*>(heap);
    if (!owner || !block)
        return FALSE;
    std::lock_guard guard(owner->lock);
    if (owner->blocks.erase(block) == 0)
        return FALSE;
    std::free(block);
    return TRUE;
}

namespace fax {

RoutingHeap::RoutingHeap()
    : blocks_(std::make_unique<Blocks>())
{
}

RoutingHeap::~RoutingHeap()
{
    for (void* block : blocks_->blocks)
        std::free(block);
}

HANDLE RoutingHeap::handle() const
{
    return blocks_.get();
}

} // namespace fax
