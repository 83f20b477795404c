// The signals that ask a server to stop (interrupt, terminate, hang-up), taken by one
// waiting thread instead of interrupting whichever thread they hit. A program blocks them
// before it starts any thread, so that every thread inherits the block, then waits for one
// in a thread of its choice; a stop asked for from inside the program takes the same road.
//
//   sys::block_stop_signals();            // first thing in main
//   start_threads();
//   int signal = sys::wait_for_stop_signal();
#pragma once

namespace sys {

// Blocks the stop signals in the calling thread and in the threads it starts afterwards,
// and makes a write to a closed connection fail instead of ending the process.
void block_stop_signals();

// Waits until a stop signal is pending and takes it; returns its number.
int wait_for_stop_signal();

// Sends this process a terminate signal, which wait_for_stop_signal then takes.
void request_stop();

} // namespace sys
