// Test support for the render: a back end that writes the render command stream as text
// (one command a line, "name(argument, argument)"), and the comparison of a rendered form +
// data fixture with its golden stream file. Set KELORA_UPDATE_GOLDEN=1 to rewrite the golden
// files from what the render gives.
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/kel_form.h"

#include <string>
#include <vector>

// The stream as text, collected through the form's user data.
struct StreamRecorder {
    std::string text;
    // When set, the back end answers this result at this command (counted from 1).
    int fail_at = 0;
    int result = 0;
    int commands = 0;
};

int record_command(KelForm* form, const CFD* command);

struct RenderOutcome {
    ErrorWord error = 0;
    std::string stream;
};

// Reads render/<name>.frm, attaches render/<name>.dat when it exists, renders with the
// letters and records the stream.
RenderOutcome render_fixture(const std::string& name, char page_type, char mode = 'V',
    ErrorWord status = 0);

// Renders render/<form_name>.frm over the data text (written to a temporary file).
RenderOutcome render_fixture_with_data(const std::string& form_name, const std::string& data,
    char page_type, char mode = 'V', ErrorWord status = 0);

// The golden text of render/<name>.stream (rewritten first when asked to).
std::string golden_stream(const std::string& name, const std::string& rendered);
