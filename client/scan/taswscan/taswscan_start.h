// The start of the scanning library Taswscan in a process: it takes the main server's
// handle, to which every request of the library goes, and binds the file-scanning call into
// the viewer's late-bound table, so the display template window scans through it. The
// desktop client calls it once at start-up (after Taswsel's start), tests in their set-up;
// nothing runs before it.
//
//   taswsel_start();
//   taswscan_start();
//   ErrorWord e = late_bound::TasScanFile(window, page, 0, "", 0);   // now scans
#pragma once

struct ServerHandle;

void taswscan_start();
// The main server's handle taken at the start (taken now when the library was not started).
ServerHandle* taswscan_server();
// Forgets the start and the library's module state (process start state, for tests); the
// late-bound table is left alone.
void taswscan_reset();
