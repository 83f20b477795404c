// The start of the device and cabinet selection library Taswsel in a process: it takes the
// main server's handle, to which every request of the library goes, and binds the library's
// answers into the viewer's late-bound table (the local scanner decision and the scanner's
// label). The desktop client calls it once at start-up, tests in their set-up; nothing runs
// before it.
//
//   taswsel_start();
//   int local = late_bound::IscanselIsLocalScanner();   // now Taswsel's answer
#pragma once

struct ServerHandle;

void taswsel_start();
// The main server's handle taken at the start (taken now when the library was not started).
ServerHandle* taswsel_server();
// Forgets the start and the library's module state (process start state, for tests); the
// late-bound table is left alone.
void taswsel_reset();
