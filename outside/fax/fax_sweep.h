// faxsweep's purge of old faxes: the sent-fax log with the saved outbound folders (-out,
// under "faxoutbound"), or the inbound queue's list with its page folders (-in, under
// "faxinbox"). A fax matches when its number is the request number (none: any) and its
// date lies between from and to, inclusive (an absent end is open). With content only the
// page folders go; without it the lines and their folders go. Only folders named by the
// decimal job ids of matching lines are removed, reached beneath the fax folder without
// following a link.
#pragma once

#include "outside/fax/fax_commands.h"
#include "platform/fax/fax_folder.h"

namespace faxdispatch {

// 0, exit_busy (1024) when the mutex stays busy, exit_unwritten (1280) when the list cannot
// be read or rewritten (nothing is removed then).
int sweep(const fax::FaxFolder& folder, const SweepCommand& command);

} // namespace faxdispatch
