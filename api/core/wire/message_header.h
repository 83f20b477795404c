// The header that opens every request, reply and call-back of the server protocol: a code
// (the request number on a request; on a reply 0 announces a call-back and anything else
// ends the exchange), an error word and a source line as 4-byte big-endian values, then the
// source file name (at most 15 characters) and a text (at most 255) as str items.
//
//   MessageHeader request;
//   request.code = 29;
//   kel_pack_hdr(buffer, request);   // 00 00 00 1D, then 16 zero bytes
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/fixed_text.h"
#include "api/core/wire/packet_buffer.h"

#include <cstdint>

struct MessageHeader {
    std::int32_t code = 0;
    ErrorWord error = 0;
    std::int32_t line = 0;
    FixedText<16> file;
    FixedText<256> text;

    bool operator==(const MessageHeader&) const = default;
};

// Starts a new message: clears the payload, then packs the header at its beginning.
// Returns 1, or 0 when a packet could not be sent.
int kel_pack_hdr(PacketBuffer& buffer, const MessageHeader& header);
// Reads the header at the beginning of the payload last received (receiving one when none
// has arrived yet). A failed read leaves the buffer broken (at its end in file mode) and
// the fields it did not reach zero.
MessageHeader kel_unpack_hdr(PacketBuffer& buffer);
