/*
 * Runs a server's stop under a time limit and caps the number of malloc arenas.
 */
#include "outside/kelsvr/common/stop_deadline.h"

#include "base/log.h"

#include <chrono>
#include <future>
#include <malloc.h>
#include <memory>
#include <thread>

namespace kelsvr {

bool stop_within(std::function<void()> stop, int seconds, const char* program)
{
    // Shared with the thread, because after a timeout the thread is detached and may set the
    // promise when this function has long returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread stopping([stop = std::move(stop), done] {
        stop();
        done->set_value();
    });
    if (ended.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
        stopping.join();
        return true;
    }
    zun_logerr("%s: connections did not end within %d s; stopping without them", program, seconds);
    stopping.detach();
    return false;
}

void bound_malloc_arenas()
{
    ::mallopt(M_ARENA_MAX, 2);
}

} // namespace kelsvr
