// api_send: the one request call of the system. Every server operation is a request number
// and the arguments its signature in the request catalogue lists, one WireSlot each: the
// value itself for arguments passed by value (a char, short, int or long, a list id, a table
// number), otherwise the address of the caller's storage of the argument's type, or nothing
// ({}) for a null pointer. The call checks the arguments against the signature before
// anything is sent, picks or opens the connection by the arguments' roles, sends the
// request, answers the server's call-backs, stores the received values and returns the
// outcome. Storage by code: texts, hosts and paths std::string (also when only sent), an
// allocated text out std::optional<std::string>, an int or long out std::int32_t, a short or
// list id out std::int16_t, a char out char, a record or list element its own type, a
// user-table record std::span<std::byte>, a table descriptor DT_TABLE or DtTableBlock.
//
//   std::string host = "archive1", product = "viewer", user = "ann", password = secret;
//   ErrorWord error = api_send(KelGetServerKel(), SvrLogin,
//       {&host, &product, &user, &password, 0});
//
//   std::int32_t count = 0;
//   api_send(KelGetServerKel(), SvrListCount, {list_id, &count});   // list id by value
#pragma once

#include "api/core/services/errors.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/wire_types.h"

#include <initializer_list>
#include <span>

// Returns 0, the server's error word when its final reply carries one (the received values
// are then stored only for number 28), or a word of the client's own: 245 a request is
// already running (a trap handler that sends a request gets it); 1 the request is not in the
// handle's catalogue, the arguments do not fit its signature, a user table is not open or its
// host not connected, or the registry of open tables is out of step; 66 no current
// connection; 75 the exchange failed or the reply could not be read (the connection is
// closed); 230 no connection to close; the connection errors of connect_server.
ErrorWord api_send(ServerHandle* handle, int request, std::span<const WireSlot> arguments);
ErrorWord api_send(ServerHandle* handle, int request, std::initializer_list<WireSlot> arguments);

// 1 while a request waits for its final reply, else 0.
int KelIsServerBusy();

// Clears the busy flag.
void api_send_reset();
