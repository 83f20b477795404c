// Start-up and shut-down of the imaging kit, and the kit's error box that every kit-based
// part of the viewer reports through.
//
//   if (Check(reader.instance, imaging::kit_run(reader, work), 1)) return 0;
#pragma once

#include "platform/imaging/kit_status.h"

// 1 when the kit is ready; 0 when it failed (shown in the kit's error box).
int TasPixmInit();
// 1.
int TasPixmFree();

// 0 for a status that is not negative, else the kit error number. With show set, the error
// is shown without owner in a task-modal box captioned "ISIS Error": "%s\n%s (%d)" (the
// status text, the text of the object's driver-level status, the number) or "%s (%d)". A
// box asked for while one is open is not shown again.
int Check(const void* object, imaging::KitStatus status, int show);

// Forgets the reentrancy flag (process start state, for tests).
void kit_start_reset();
