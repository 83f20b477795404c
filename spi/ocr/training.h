// Training sessions: a session teaches the recognition engine the shapes and corrections of
// a kind of page, step by step, and is stored on the server under its training ID. When OCR
// is served on this computer the steps go to the local engine; otherwise each step is one
// server request. A session starts only on a local engine that trains.
//
//   SpiTrainingStart("TR2", page, zones, 0);             // 261 where no engine trains
//   std::string text;
//   std::int32_t from = 0, to = 0;
//   SpiTrainingCommand(1, 288, 64, "A", text, from, to, bitmap);
//   SpiTrainingEnd("TR2", "Invoices", nullptr);          // or (nullptr, nullptr, nullptr)
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

inline constexpr int training_not_available = 261;
inline constexpr int training_stopped = 230;

// Not local: 261 at once. Local: 261 unless the engine trains; then the session file (a
// temporary "tss" file) holds the named session's trained data when the server has it (request
// 81; empty otherwise) and the engine starts on the page, its zone file and that session file.
// A refused start ends the engine's session and returns the engine's answer.
ErrorWord SpiTrainingStart(const char* session_name, const char* page_image, const char* zone_file, int flags);

// One step of the session. Not local: request 180 with the eight values. Local: the engine runs
// the command with the typed text, then is polled, with the new status file (a temporary "sit"
// file), the bitmap size, the typed text and the four outputs, until it has finished the step
// (0) or stopped the training (230, the session left open). Between two polls the call waits,
// from KELOCR_TRAINING_WAIT milliseconds (50) doubling up to KELOCR_TRAINING_WAIT_MAX (1000).
// Any other status shows its progress text through SpiTrainStatus, whose cancel ends the
// session and is returned, as is an engine's refusal of the command. The engine's bitmap
// goes into data, never past its end; the recognised text holds at most 255 characters.
ErrorWord SpiTrainingCommand(std::int32_t command, std::int32_t width, std::int32_t height, const char* typed_text,
    std::string& recognised_text, std::int32_t& selection_start, std::int32_t& selection_end,
    std::span<unsigned char> data);

// Ends the session. Not local: request 181 with the name, the description and the path, which
// receives the stored session file. Local: the engine's session ends; with a name the session
// is stored (request 7, the status file as its trained data, the description), after a copy of
// the session file is put into a temporary "te" file named in session_copy when one is
// given; then the session and status files are deleted.
ErrorWord SpiTrainingEnd(const char* session_name, const char* description, std::string* session_copy);

// Test seam: what waits between two polls (given the milliseconds); an empty function restores
// the sleep.
void training_wait_seam(std::function<void(int milliseconds)> wait);

// Deletes the session's files and forgets the session and the seam (with kelocr_reset).
void training_reset();
