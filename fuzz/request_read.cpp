// A server reading requests from any bytes a client may send: the first byte picks the
// server kind and the next two the request number; the rest is the request's body, read by
// the catalogue's signature through a byte source. Whatever the bytes, reading stays within
// its storage and either succeeds or reports an error word.
#include "api/core/wire/message_header.h"
#include "api/core/requests/server_requests.h"
#include "base/env_overlay.h"
#include "base/log.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        zun_logerr_redirect(sink);
        // Received files and trees go to a scratch folder, never beside the program.
        zun_putenv("KELTMP=/tmp");
        return sink;
    }();
    (void)quiet;
    if (size < 3)
        return 0;
    const ServerKind kinds[] = {ServerKind::main, ServerKind::database, ServerKind::third};
    const RequestCatalogue& catalogue = requests_of(kinds[data[0] % 3]);
    MessageHeader header;
    header.code = ((data[1] << 8) | data[2]) % (catalogue.last() + 1);
    // Files and trees that a client sends would be written out; this target reads the other
    // requests.
    if (const RequestEntry* entry = catalogue.find(header.code)) {
        for (const ArgumentPair& pair : entry->signature.arguments()) {
            if (pair.sent() && (pair.role() == ROLE_FILE || pair.role() == ROLE_DIRECTORY))
                return 0;
        }
    }
    std::size_t next = 3;
    PacketBuffer buffer;
    buffer.set_byte_source([&]() -> int { return next < size ? data[next++] : -1; });
    ServerRequest request;
    RequestReadOptions options;
    options.client_is_local = true;
    const ErrorWord error = read_request(buffer, catalogue, header, options, request);
    if (error == 0 && request.arguments.size() != request.entry->signature.arguments().size())
        __builtin_trap();
    return 0;
}
