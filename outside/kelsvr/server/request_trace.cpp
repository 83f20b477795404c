/*
 * Keeps the list of traced requests behind one mutex, so that threads may record and read at once;
 * every method takes the lock, and the readers hand out copies rather than references into the
 * list.
 */
#include "outside/kelsvr/server/request_trace.h"

#include <algorithm>

namespace kelsvr {

void RequestTrace::record(TracedRequest entry)
{
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<TracedRequest> RequestTrace::entries() const
{
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released.
    return entries_;
}

std::vector<int> RequestTrace::requests() const
{
    std::lock_guard lock(mutex_);
    std::vector<int> numbers;
    numbers.reserve(entries_.size());
    for (const TracedRequest& entry : entries_)
        numbers.push_back(entry.request);
    return numbers;
}

int RequestTrace::count(int request) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
        [request](const TracedRequest& entry) { return entry.request == request; }));
}

void RequestTrace::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace kelsvr
