// The database interface's engine: started once per process by _DbsServerInit under the
// instance named by CT_REGID, stopped by DbsServerStop. While it runs, its state block gives
// the file number and error code of the last engine failure, which the library's error
// words carry.
#pragma once

#include "api/core/services/errors.h"
#include "platform/isam/engine.h"

bool engine_running();
// Null before start-up and after stop.
const isam::ErrorState* engine_state();
// SpiErr of an engine failure: the number with the engine's file number and error code.
ErrorWord engine_failure(
    int number, const char* text = nullptr, SourcePlace where = SourcePlace::current());
void engine_frame_reset();
