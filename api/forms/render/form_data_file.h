// The file behind an image or data command of the render command stream, for a back end:
// a file the command names (relative names lie in the folder of the form file that holds
// the command), a temporary copy of the command's inline bytes, the PNG made from an inline
// SVG image, signature data of the stream, or the text of the current page.
//
//   std::string path;
//   bool temporary = false;
//   if (KelFormDataFileWithDPI(form, command, path, temporary, 300) == 0) {
//       draw(path);
//       if (temporary) std::remove(path.c_str());
//   }
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/definition/form_command.h"

#include <string>

struct KelForm;

// KelFormDataFileWithDPI at 100 dots per inch.
ErrorWord KelFormDataFile(KelForm* form, const CFD* command, std::string& path, bool& temporary);

// 0 with the path of the command's file; temporary tells whether the caller must remove it
// after use (it may be set on an error too, when no file was left). Error 1 for a null form
// or command, a command of fewer than two words or one that names no file; 3 with the path
// when a file cannot be written or the SVG converter fails; 230 for signature data that the
// stream has not queued.
ErrorWord KelFormDataFileWithDPI(
    KelForm* form, const CFD* command, std::string& path, bool& temporary, double resolution);
