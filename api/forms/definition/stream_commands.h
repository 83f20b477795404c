// Commands of a data stream that carry more than their arguments: the inline bytes that
// follow a command line in the stream (an inline file, signature data, image or print data)
// and the stream's verification command.
//
//   if (ErrorWord error = SpecialCFD(form, command, true)) return error;
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/definition/form_command.h"

struct KelForm;

// Serves a command met in the form's data stream, the stream standing just behind the
// command's line. With evaluate set, the command's arguments are evaluated first (on a copy;
// an evaluation error is returned at once). "file" makes its inline bytes the form's inline
// file, "signature_data" queues its bytes as signature data, "verify" sets the form's
// verified flag to whether the rest of the stream has the code of its first argument; each
// of the first two passes the stream over its bytes. Any other command with inline bytes
// gets them read from the stream as its inline data (held by the form until the next such
// command); a stream that ends early gives fewer bytes. Error 1 for a null form.
ErrorWord SpecialCFD(KelForm* form, CFD& command, bool evaluate);
