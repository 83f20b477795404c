// The database interface's error words: number << 16 with a detail chosen by the number
// (engine errors carry the engine's file number and error code), and the place of the last
// recorded error (source base name, line, context text), which the trap numbers and 230
// leave alone.
//
//   return spi_fail(108, nullptr, state->isam_fil, state->isam_err);
#pragma once

#include "api/core/services/errors.h"

#include <string>

// SpiErr with the caller's own source place.
ErrorWord spi_fail(int number, const char* text = nullptr, int detail1 = 0, int detail2 = 0,
    SourcePlace where = SourcePlace::current());
// spi_fail with a context text of the library's own.
ErrorWord spi_fail_text(int number, const std::string& text, int detail1 = 0, int detail2 = 0,
    SourcePlace where = SourcePlace::current());

// The recorded place.
ErrorPlace spi_error_place();
void spi_error_reset();
