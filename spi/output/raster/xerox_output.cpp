// The installed Xerox stream and the pending text record.
#include "spi/output/raster/xerox_output.h"

#include "spi/output/destination/output_mode.h"

namespace {

XeroxOutput* installed = nullptr;
std::string text_record;

} // namespace

XeroxOutput* xerox_output() { return output_mode().xerox_output ? installed : nullptr; }
void set_xerox_output(XeroxOutput* output) { installed = output; }
std::string& xerox_text_record() { return text_record; }
