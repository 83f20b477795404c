// The record lock of the main server: one connection at a time holds it, from its lock
// request to its unlock or its disconnection. While it is held, the holder's writes go on
// (a client never waits for itself) and other connections' writes and lock requests wait
// a bounded time, then fail with error 107. Reads never wait.
//
// Requests are served one at a time under the server's serving mutex; a waiter gives that
// mutex up while it waits, so the holder can go on and unlock.
//
//   tables::TableLocks locks(std::chrono::seconds(10));
//   std::unique_lock serving(server_mutex);
//   if (int rc = locks.wait_for_writes(connection, serving); rc != 0) return rc;  // 107
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tables {

using ConnectionId = std::uint64_t;

inline constexpr int lock_wait_failed = 107;

class TableLocks {
public:
    explicit TableLocks(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // 0 when the connection holds the lock (taking it, or holding it already); 107 when
    // another connection kept it for the whole waiting time.
    int lock(ConnectionId connection, std::unique_lock<std::mutex>& serving);
    // Releases the lock when the connection holds it; anything else is left alone.
    void unlock(ConnectionId connection);
    // 0 when the connection may write now: nobody holds the lock, or it does itself.
    int wait_for_writes(ConnectionId connection, std::unique_lock<std::mutex>& serving);

    bool held() const { return holder_ != 0; }
    ConnectionId holder() const { return holder_; }

    void set_wait(std::chrono::milliseconds wait) { wait_ = wait; }
    // Called, with the serving mutex still held, each time a connection starts waiting: tests
    // drive the holder from it instead of sleeping.
    void set_waiting_hook(std::function<void(ConnectionId)> hook)
    {
        waiting_hook_ = std::move(hook);
    }
    // Called when the lock changes hands (taken: true; released: false), for the engine
    // transaction that gathers the holder's writes.
    void set_transition_hook(std::function<void(bool)> hook) { transition_hook_ = std::move(hook); }

private:
    bool wait_until_free(ConnectionId connection, std::unique_lock<std::mutex>& serving);

    ConnectionId holder_ = 0; // 0: free; connection ids start at 1
    std::chrono::milliseconds wait_;
    std::condition_variable released_;
    std::function<void(ConnectionId)> waiting_hook_;
    std::function<void(bool)> transition_hook_;
};

} // namespace tables
