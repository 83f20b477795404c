// The trace level of the core library, from DEBUG: at 9 and above every packet is dumped
// to the log.
#pragma once

// Read once from DEBUG (unset: 0; "y..."/"Y...": 1; otherwise its decimal value).
int KelDebugLevel();
int KelDebugLevelSet(int level);
void debug_level_reset();
