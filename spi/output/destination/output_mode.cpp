/*
 * Keeps one mode object per process, shared by reference and built on first use.
 */
#include "spi/output/destination/output_mode.h"

OutputMode& output_mode()
{
    static OutputMode mode;
    return mode;
}

void output_mode_reset()
{
    output_mode() = OutputMode {};
}
