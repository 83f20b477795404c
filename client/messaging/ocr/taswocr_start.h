// The start of the OCR dialog library Taswocr in a process: it takes the main server's
// handle, to which every request of its dialogs goes, and binds its zone-type list boxes
// into the viewer's late-bound table. The desktop client calls it once at start-up, tests
// in their set-up; nothing runs before it.
//
//   taswocr_start();
//   // the display-template window now fills its zone types from Taswocr
#pragma once

struct ServerHandle;

void taswocr_start();
// The main server's handle taken at the start (taken now when the library was not started).
ServerHandle* taswocr_server();
// Forgets the start (process start state, for tests); the late-bound table is left alone.
void taswocr_reset();
