/*
 * Holds one bit set, initially 0; setting replaces it whole, so callers merge bits.
 */
#include "client/viewer/display/display_prefs.h"

namespace {

DisplayPrefs& prefs()
{
    static DisplayPrefs bits = 0;
    return bits;
}

} // namespace

DisplayPrefs display_prefs()
{
    return prefs();
}

void set_display_prefs(DisplayPrefs bits)
{
    prefs() = bits;
}
