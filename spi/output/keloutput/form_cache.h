// The local form file and form folder of a form version, through the server (request 127,
// which also brings the form's files up to date on this computer), remembered in four slots
// so that a job's repeated forms ask the server once. Slots are filled in turn, the fifth
// form taking the first slot again.
//
//   std::string file, folder;
//   if (ErrorWord error = CachedSpiLocalizeForm(page.image_formid, 1, version, file, folder)) ...
#pragma once

#include "api/core/services/errors.h"

#include <string>
#include <string_view>

// 0 with the form's file and folder; the request's error (outputs unchanged) otherwise.
// The version is compared and kept as its first 14 characters.
ErrorWord CachedSpiLocalizeForm(
    int form_number, int flag, std::string_view version, std::string& form_file, std::string& form_path);

// Empties the slots.
void form_cache_reset();
