/*
 * Passes one lock between connections: a request that finds another holder sleeps on a condition
 * variable until a release wakes it or its deadline passes. The holder is a plain field, so
 * callers keep the serving mutex locked around each call, unlock included.
 */
#include "outside/kelsvr/tables/table_locks.h"

namespace tables {

TableLocks::TableLocks(std::chrono::milliseconds wait)
    : wait_(wait)
{
}

bool TableLocks::wait_until_free(ConnectionId connection, std::unique_lock<std::mutex>& serving)
{
    if (holder_ == 0 || holder_ == connection)
        return true;
    if (waiting_hook_)
        waiting_hook_(connection);
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    return released_.wait_until(
        serving, deadline, [&] { return holder_ == 0 || holder_ == connection; });
}

int TableLocks::lock(ConnectionId connection, std::unique_lock<std::mutex>& serving)
{
    if (!wait_until_free(connection, serving))
        return lock_wait_failed;
    if (holder_ == connection)
        return 0;
    holder_ = connection;
    if (transition_hook_)
        transition_hook_(true);
    return 0;
}

void TableLocks::unlock(ConnectionId connection)
{
    if (holder_ != connection || connection == 0)
        return;
    holder_ = 0;
    if (transition_hook_)
        transition_hook_(false);
    // Wakes every waiter; if one takes the lock, the others sleep on until their own deadlines.
    released_.notify_all();
}

int TableLocks::wait_for_writes(ConnectionId connection, std::unique_lock<std::mutex>& serving)
{
    return wait_until_free(connection, serving) ? 0 : lock_wait_failed;
}

} // namespace tables
