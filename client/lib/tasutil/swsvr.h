// The move of the connection to a cabinet's host, and the cabinet a user starts in. The
// first switch logs in to the base host; a cabinet on another host costs a login there,
// the device settings carried over and a logout from the old host. The password goes only
// to hosts this installation knows: the base host (KELBASE_HOST, else this machine) and
// the hosts KELSVR_HOSTS lists (names separated by blanks or commas), compared by address.
//
//   cab_t cabinet {};   // empty: the user's default cabinet
//   if (ErrorWord error = IuSwitchSvr(&cabinet, "Trelm", user, password, 0)) ...
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstdint>
#include <string>

struct SwitchHost {
    std::uint32_t address = 0;
    std::string name;
};

// 0, or the failing step's error word. A null cabinet only makes sure of the base login.
// When the logout from the old host fails, the new host is left again; the old host stays
// remembered only while its connection is still open.
ErrorWord IuSwitchSvr(cab_t* cabinet, const char* product, const char* user, const char* password, int flags);
// Forgets the remembered host so that the next switch logs in again.
void IuSwitchSvrReset();
// KELCAB, the user's KELCAB row, the system's KELCAB row, else the first cabinet.
ErrorWord IuDefaultCab(cab_t& cabinet, const char* user);

const SwitchHost& switch_host();
// Forgets the remembered and the base host (for tests).
void swsvr_reset();
