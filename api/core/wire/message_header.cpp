/*
 * Packs and unpacks the message header; both functions must keep the same field order: code,
 * error, line, file, text.
 */
#include "api/core/wire/message_header.h"

#include "api/core/wire/packet_items.h"

int kel_pack_hdr(PacketBuffer& buffer, const MessageHeader& header)
{
    // Drops whatever was packed but not yet sent, so the previous message must go out through
    // kel_send before this call.
    buffer.start_message();
    PacketItemScope item(buffer);
    int sent = kel_pack_int(buffer, header.code);
    sent &= kel_pack_int(buffer, static_cast<std::int32_t>(header.error));
    sent &= kel_pack_int(buffer, header.line);
    sent &= kel_pack_str(buffer, header.file);
    sent &= kel_pack_str(buffer, header.text);
    return sent;
}

MessageHeader kel_unpack_hdr(PacketBuffer& buffer)
{
    MessageHeader header;
    buffer.rewind_payload();
    header.code = kel_unpack_int(buffer);
    header.error = static_cast<ErrorWord>(kel_unpack_int(buffer));
    header.line = kel_unpack_int(buffer);
    kel_unpack_str(buffer, header.file);
    kel_unpack_str(buffer, header.text);
    return header;
}
