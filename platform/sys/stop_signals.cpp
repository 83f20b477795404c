/*
 * stop_set gives the block and the wait the same signals, so one that arrives early stays pending
 * until sigwait takes it.
 */
#include "platform/sys/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace sys {

namespace {

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void block_stop_signals()
{
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int wait_for_stop_signal()
{
    const sigset_t set = stop_set();
    for (;;) {
        int taken = 0;
        const int error = ::sigwait(&set, &taken);
        if (error == 0)
            return taken;
        // An interrupted wait starts over; any other error reads as a terminate request, so the
        // loop cannot spin on it.
        if (error != EINTR)
            return SIGTERM;
    }
}

void request_stop()
{
    ::kill(::getpid(), SIGTERM);
}

} // namespace sys
