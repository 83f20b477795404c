// The end of a server program: its stop (cutting connections, waiting for their threads)
// runs within a time limit, so that a stop signal ends the program whatever a connection is
// doing. A request that never ends (work of a plug-in that does not come back) would
// otherwise keep its thread, and the program, for ever.
//
//   if (!kelsvr::stop_within([&] { server.stop(); }, kelsvr::stop_seconds, "dbsvr"))
//       std::_Exit(0);                        // the stop goes on without us
#pragma once

#include <functional>

namespace kelsvr {

inline constexpr int stop_seconds = 3;

// Runs stop on a thread of its own and waits for it at most seconds. True when it ended in
// time; false after a log line "<program>: connections did not end within N s" (the stop
// is still running then, and the caller ends the process).
bool stop_within(std::function<void()> stop, int seconds, const char* program);

// Keeps the memory that connection threads free from staying with the process: at most two
// malloc arenas, whatever number of threads has come and gone. For server programs, before
// their first thread starts.
void bound_malloc_arenas();

} // namespace kelsvr
