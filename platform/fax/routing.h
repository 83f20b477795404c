// The fax service's routing-extension interface, in the shapes a routing extension is built
// against: a shared library with C linkage whose FaxRouteInitialize the service calls once
// with a heap and a table of callbacks, and whose registered method it calls once for every
// received fax, from threads of its own. A method answers TRUE when it has taken the fax;
// FALSE asks the service to keep it and call again later.
//
//   BOOL FaxRouteMethod1(const FAX_ROUTE_RECORD* route, void** failure, DWORD* failure_size)
//   {
//       DWORD size = 0;
//       callbacks.FaxRouteGetFile(route->JobId, 1, nullptr, &size);
//       auto* name = static_cast<char16_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
//       callbacks.FaxRouteGetFile(route->JobId, 1, name, &size);
//       ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {

typedef int BOOL;
typedef std::uint32_t DWORD;
typedef void* HANDLE;
typedef char16_t WCHAR; // texts are UTF-16, ended by a 0 unit

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// HeapAlloc's flag: the block starts zeroed.
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// Blocks of a heap the service hands its extensions; null when none can be had.
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);

// The file of a received fax: index 1 is the fax itself. size is in bytes, the end mark
// included. A null buffer asks for the size; a buffer too small gets FALSE and the size.
typedef BOOL (*PFAXROUTEGETFILE)(DWORD job_id, DWORD index, WCHAR* buffer, DWORD* size);

struct FAX_ROUTE_CALLBACKS {
    DWORD SizeOfStruct;
    PFAXROUTEGETFILE FaxRouteGetFile;
};

struct FAX_ROUTE_RECORD {
    DWORD SizeOfStruct;
    DWORD JobId; // the service's id of the received fax
    const WCHAR* Tsid; // the sending station's id; null when it gave none
    DWORD PageCount;
    std::int64_t ReceiveTime; // seconds since 1970
};

typedef BOOL (*PFAXROUTEINITIALIZE)(HANDLE heap, const FAX_ROUTE_CALLBACKS* callbacks);
typedef BOOL (*PFAXROUTEMETHOD)(const FAX_ROUTE_RECORD* route, void** failure_data, DWORD* failure_size);
typedef BOOL (*PFAXROUTEDEVICEENABLE)(const WCHAR* method, DWORD device_id, long enabled);
typedef BOOL (*PFAXROUTEDEVICECHANGENOTIFICATION)(DWORD device_id, BOOL new_device);
typedef BOOL (*PFAXROUTEGETROUTINGINFO)(const WCHAR* method, DWORD device_id, std::uint8_t* info, DWORD* size);
typedef BOOL (*PFAXROUTESETROUTINGINFO)(const WCHAR* method, DWORD device_id, const std::uint8_t* info, DWORD size);

} // extern "C"

namespace fax {

// A heap for the extensions: its blocks are freed with it.
class RoutingHeap {
public:
    RoutingHeap();
    ~RoutingHeap();
    RoutingHeap(const RoutingHeap&) = delete;
    RoutingHeap& operator=(const RoutingHeap&) = delete;
    HANDLE handle() const;

    struct Blocks;

private:
    std::unique_ptr<Blocks> blocks_;
};

} // namespace fax
