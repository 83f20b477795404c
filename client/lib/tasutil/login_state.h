// Who is logged in, when the client has idled too long, and which cabinet is open. The
// desktop client fills this at logon; the dialog libraries, the viewer and the reports read
// it. The password is a secret: it is never logged or shown, and is overwritten when it is
// replaced.
//
//   IloginSetUserPassword(user, password);
//   IuSetCurrentCab(&opened);
//   if (IIsTimedOut()) log_off();
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <string>

// The user name: the stored one, else USER, else this process's account, cut to 8.
const std::string& IloginGetUser();
// The stored password (empty when none).
const std::string& IloginGetPassword();
// Clears both, then stores the first 8 characters of the user and the first 20 of the
// password; null leaves a field empty.
void IloginSetUserPassword(const char* user, const char* password);
int IloginGetTimeoutInMin();
int IloginSetTimeoutInMin(int minutes);
// Stops the idle timer; with on and a time-out above 0 starts it again on the window
// (timer 100, every minute).
void ISetTimeoutTimer(win::HWND window, int on);
// 1 when no request runs and the last one ended at least the time-out ago.
int IIsTimedOut();

// The open cabinet.
const std::string& IuGetCabName();
int IuGetCabSeq();
cab_t& IuGetCurrentCab();
int IuIsOpticalCab();
// Makes the record current (read back in full from the server when it carries no folder
// path); null clears it.
void IuSetCurrentCab(const cab_t* cabinet);

// Id of the idle timer.
inline constexpr unsigned idle_timer_id = 100;

// Forgets the login and the cabinet (for tests).
void login_state_reset();
