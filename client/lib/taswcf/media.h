// The dialogs of the server's media questions during a request: which host holds an optical
// volume it cannot find, and in which folder a cabinet on CD resides; and the plain user
// login dialog.
//
//   if (const char* host = TasInsertMedia(owner, "VOL7:62:north")) retry_on(host);
//   if (const char* path = TasInsertCDMedia(owner, "/mnt/cd", "CAB1", "Payroll")) ...
#pragma once

#include "api/core/services/errors.h"
#include "platform/win/types.h"

#include <string>

// The parts of a volume question "volume:error:host"; longer parts are cut, missing ones
// empty, an error that is no number is 0.
struct VolumeQuestion {
    std::string volume; // at most 14 characters
    ErrorWord error = 0;
    std::string host; // at most 69 characters
};
VolumeQuestion parse_volume_question(const char* text);

// The chosen host after Retry (empty when no entry was selected), null after Cancel or when
// the dialog cannot be shown.
const char* TasInsertMedia(win::HWND owner, const char* text);
// The path typed after OK, null after Cancel.
const char* TasInsertCDMedia(win::HWND owner, const char* path, const char* cabinet_id, const char* cabinet_name);
// 1 OK (user and password stored with the login state), 2 Cancel, -1 when the dialog cannot
// be created.
int TasUserLogin(win::HWND owner);

// Puts TasInsertMedia and TasInsertCDMedia into the trap handler's volume and CD slots.
void media_install();
