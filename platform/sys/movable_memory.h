// Movable memory blocks: the global memory handles through which the platform's modules hand
// blocks to one another (a scanned page, a capability container). A handle stays valid until
// GlobalFree, whichever module allocated it; GlobalLock gives the block's address.
//
//   HGLOBAL block = sys::GlobalAlloc(sys::GHND, size);
//   auto* bytes = static_cast<std::byte*>(sys::GlobalLock(block));
//   ...
//   sys::GlobalUnlock(block);
//   sys::GlobalFree(block);
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys {

using HGLOBAL = void*;

inline constexpr unsigned GMEM_FIXED = 0x0000;
inline constexpr unsigned GMEM_MOVEABLE = 0x0002;
inline constexpr unsigned GMEM_ZEROINIT = 0x0040;
inline constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of size bytes (zeroed with GMEM_ZEROINIT); null when memory runs out.
HGLOBAL GlobalAlloc(unsigned flags, std::size_t size);
// The block's address, counting one lock more; null for a null or freed handle.
void* GlobalLock(HGLOBAL block);
// Counts one lock less; true while the block stays locked.
bool GlobalUnlock(HGLOBAL block);
// Frees the block; null when done, the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL block);
// The size the block was allocated with; 0 for a null or freed handle.
std::size_t GlobalSize(HGLOBAL block);

} // namespace sys
