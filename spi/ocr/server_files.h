// Files the OCR library fetches from the main server (a template's rules, a training
// session's data) into temporary files of its own. A file comes back either as the path of the
// server's own file (a server on this computer) or as a temporary copy; either way the
// library works on a copy of its own, which it may change and deletes when done, and the
// server's file is never touched.
//
//   std::string session;
//   KelTemp(session, "ofr");
//   if (ErrorWord error = fetch_training_session("TR2", session)) ...
#pragma once

#include "api/core/services/errors.h"

#include <string>

// Copies the received file into kept and deletes the received file when it is a temporary
// copy of this client's. Errors of the copy (3).
ErrorWord keep_received_file(const std::string& received, const std::string& kept);

// Deletes a temporary file of the library's own (when the path names one) and empties the
// path.
void delete_kept_file(std::string& path);

// Request 81 for the session's file, copied into kept. Errors of the request (105 when there
// is no such session) and of the copy.
ErrorWord fetch_training_session(const std::string& name, const std::string& kept);
