// COLD text copy: the text of a rectangular zone of a COLD page, found by rendering the page
// again with a back end that draws nothing and writes every character whose place lies in
// the zone to a text file, one output line per positioned run. The text goes to a file the
// caller names or, through a temporary file, to the clipboard. Pages without a form and a
// zone without size copy the whole data file.
//
//   TasColdCopyData(window, group, "stmt.frm", data, 2, 1.5, 1, 1, 'C', std::nullopt, 0);
//
// Shares the COLD back end's drawing state and open form: one render at a time.
#pragma once

#include "api/core/services/errors.h"
#include "platform/win/types.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

struct KelForm;
struct CFD;

// One copy: handed to the form engine as the form's user data.
struct ColdCopyContext {
    std::string data_path;
    std::FILE* output = nullptr;
    int run = 0; // characters written since the last "move" or "itext"
    // The zone in inches, in page coordinates.
    double top = 0;
    double left = 0;
    double width = 0;
    double height = 0;
};

// Zone in inches; no output path puts the text on the clipboard. 1 on success, 0 on failure.
int TasColdCopyData(win::HWND window, std::string_view group, std::string_view name,
    std::string_view data_path, double top, double left, double width, double height,
    char page_type, std::optional<std::string_view> output_path, ErrorWord status);

// The copy back end; always 0.
int cold_copy_cb(KelForm* form, const CFD* command);

// What the display frame registers as ColdCopyFunc: the forward has no status word (0 is
// used) and an empty output name means the clipboard.
int cold_copy_forward(win::HWND window, const std::string& group, const std::string& name,
    const std::string& data_path, double top, double left, double width, double height,
    int page_type, std::string& output_path);
