// Whether the current device of a class (printer 'P', fax 'F' ...) is served on this
// computer: its "Local" option value (request 82) begins with '*', or the server cannot be
// reached at all (error 66), in which case nothing but this computer can serve it. The
// libraries that write jobs for a device (the output library, the list library's phone book)
// ask this before every operation: a local device's work is done here, any other device's
// goes to the server whole.
//
//   if (device_is_local(KelGetServerKel(), 'F')) ... the fax folder of this computer
#pragma once

#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"

// read_error, when given, receives the option read's own error word (0 when it was read).
bool device_is_local(ServerHandle* server, char device_class, ErrorWord* read_error = nullptr);
