// Local or server OCR: whether this computer has a recognition engine, whether the OCR
// device of the user is served here (its "Local" value begins with '*'), and the few
// settings local OCR keeps from the OCR device values. Every OCR operation of the library
// asks SpiIsLocalOCR first and sends its server request when the answer is 0; a local
// operation then tests local_ocr_ready (error 2 until SpiInitLocalOCR has named a cabinet).
//
//   SpiInitLocalOCR(&cabinet, user.c_str());
//   if (SpiIsLocalOCR()) { if (ErrorWord error = local_ocr_ready()) return error; ... }
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/fixed_text.h"
#include "api/core/wire/static_records.h"

#include <array>
#include <cstdint>
#include <string>

// What SpiInitLocalOCR keeps for the local OCR operations.
struct LocalOcrSetup {
    cab_t cabinet {}; // all zero when none was given
    std::string user; // creator of the documents and folders OCR files
    FixedText<64> computer;
    std::int32_t image_type = 0; // "Image Type": Laser 0, Dot Matrix 1, any other 2
    std::int32_t background = 0; // always 0: local OCR runs in the foreground
    std::int32_t training = 0; // 1 when "Training" is exactly "*"
    FixedText<40> training_session; // the "Training" value as read
    std::array<std::int32_t, 3> further {};
};

// 1 while the engine answers GetVersion non-zero; its first 0 clears this for the process.
char SpiHaveLocalOCR();
// 0 without a local engine; else 1 when the user's OCR device value "Local" (read from the
// server on every call) begins with '*'. No answer counts as not local.
char SpiIsLocalOCR();
// Does nothing when SpiIsLocalOCR answers 0; otherwise fills the set-up from the cabinet
// record and the user (zeros and empty when null) and the OCR device values. Always 0.
ErrorWord SpiInitLocalOCR(const cab_t* cabinet, const char* user);

const LocalOcrSetup& local_ocr_setup();
// 0 when the set-up names a cabinet; error 2 otherwise.
ErrorWord local_ocr_ready();

// The OCR set-up block of the background job files, 40 bytes little-endian: the first
// further value, image type, background flag, training flag, the second and third further
// values, then the first 16 characters of the training session name (NUL-padded).
std::array<std::uint8_t, 40> ocr_setup_block(const LocalOcrSetup& setup);

// Forgets the engine flag and the set-up (with kelocr_reset).
void local_ocr_reset();
