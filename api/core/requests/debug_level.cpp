/*
 * Reads DEBUG on first use and keeps the trace level, with -1 standing for not yet read.
 */
#include "api/core/requests/debug_level.h"

#include "base/env_overlay.h"

#include <algorithm>
#include <cstdlib>

namespace {
int& level()
{
    static int kept = -1;
    return kept;
}
} // namespace

int KelDebugLevel()
{
    int& kept = level();
    if (kept >= 0)
        return kept;
    const auto debug = zun_getenv("DEBUG");
    if (!debug || debug->empty())
        kept = 0;
    else if (debug->front() == 'y' || debug->front() == 'Y')
        kept = 1;
    else
        kept = std::max(0, std::atoi(debug->c_str()));
    return kept;
}

int KelDebugLevelSet(int new_level)
{
    // A negative level stored here makes the next KelDebugLevel read DEBUG again.
    level() = new_level;
    return new_level;
}

void debug_level_reset()
{
    level() = -1;
}
