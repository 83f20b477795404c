// The loader's entry points as the host calls them, in this order: set-options (optional:
// how to reach the server), warm-up (settings, form definitions, options, login), one load
// per print-data file, cool-down (counts log). exports.cpp gives them their C names.
#pragma once

#include "api/core/services/errors.h"

#include <string>

struct KelForm;
struct CFD;

namespace loader {

// The file-name extension the loader claims: "---", none.
const char* identify_extension();
int set_options(int connect, const char* host, const char* user, const char* password);
int warm_up(void* window, const char* options, const char* extra);
int load(const char* data_file, const char* options);
int cool_down(const char* options, const char* extra);

// Takes back what warm-up installed in the client library (the trap handler).
void release_hooks();

// The trap handler: every server question is answered 0.
ErrorWord rptloader_trap_cb(ErrorWord word, std::string& text);
// The render back end of the held form: draws nothing.
int rptloader_render_cb(KelForm* form, const CFD* command);

} // namespace loader
