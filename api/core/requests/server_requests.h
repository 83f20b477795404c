// The server's side of a request: reading the arguments of a request whose header has come,
// by the same signature and roles the client packed them with, into storage of the server's
// own; and packing the final reply with the values the client receives. Call-backs are plain
// headers (code 0) that the server sends and whose answer it reads with kel_unpack_hdr.
//
//   MessageHeader header = kel_unpack_hdr(buffer);          // header.code: the request
//   ServerRequest call;
//   if (ErrorWord error = read_request(buffer, main_server_requests(), header, options, call))
//       ...                                                 // the connection is unusable
//   std::string* host = call.text(0);                       // SvrLogin's host, or null
//   MessageHeader reply;
//   reply.code = header.code;
//   pack_reply(buffer, reply, call, options);
//   kel_send(buffer);
#pragma once

#include "api/core/wire/argument_roles.h"
#include "api/core/services/errors.h"
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/wire_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RequestArgument {
    ArgumentPair pair;
    int request_code = 0; // how the value came (after the roles)
    int reply_code = 0; // how it goes back
    bool present = false; // the client's presence byte said so
    WireValue storage; // the server's own storage of the value
    WireSlot slot; // designates storage; holds the value itself for codes passed by value
};

struct ServerRequest {
    MessageHeader header;
    const RequestEntry* entry = nullptr;
    std::vector<RequestArgument> arguments;

    // The value of argument n (0-based) as the type T it is stored as; null when the
    // argument has no such storage.
    template <class T> T* value(std::size_t n)
    {
        return n < arguments.size() ? std::get_if<T>(&arguments[n].storage) : nullptr;
    }
    // The argument word of a code passed by value (0 when absent).
    std::int32_t word(std::size_t n) const
    {
        return n < arguments.size() ? wire_slot_word(arguments[n].slot) : 0;
    }
    // A text argument (host, name, path); null when the client sent none.
    std::string* text(std::size_t n)
    {
        return n < arguments.size() && arguments[n].present ? value<std::string>(n) : nullptr;
    }
};

struct RequestReadOptions {
    // Files go back to a client on this machine as paths (and come from it as paths).
    bool client_is_local = false;
    // Where directory trees that a client sends are received; empty: a new folder made with
    // KelTemp.
    std::string directory_folder;
    // The element types of the server's own lists.
    ListElementLookup lists = list_wire_type;
    // The descriptor whose layout the records of user table n travel in, for a server whose
    // clients number their tables per connection; null when none is open under n. Empty:
    // the table registry (KelGetTable).
    std::function<const DT_TABLE*(int n)> tables;
    // Texts the client sends (code 2) are read whole rather than into 255 characters, for a
    // server that keeps texts of any length (descriptions).
    bool whole_texts = false;
};

// Reads the arguments of the request the header names. Every argument gets storage of its
// code (zeroed for values that only travel back); what the client sent is read into it. A
// user-table record takes its layout and size from options.tables when it is set. The
// request's secret argument (a password) is kept out of the trace. Returns 0; number 1 when
// the catalogue has no such request or an argument cannot be read (a record of a table that
// is not open here); 75 when the message ended early (the buffer is then broken).
ErrorWord read_request(PacketBuffer& buffer, const RequestCatalogue& catalogue,
    const MessageHeader& header, const RequestReadOptions& options, ServerRequest& request);

// Packs the final reply: the header (its code must not be 0), then, when its error word is 0
// or number 28, the value of every present argument that travels back (a descriptor as its
// data-file number alone; a user-table record by options.tables when it is set). Returns 1, or 0 when a packet could not be sent; the caller sends
// the rest with kel_send.
int pack_reply(PacketBuffer& buffer, const MessageHeader& reply, const ServerRequest& request,
    const RequestReadOptions& options);

// Packs a call-back: a header with code 0, the call-back's word and its text.
int pack_callback(PacketBuffer& buffer, ErrorWord word, std::string_view text);
