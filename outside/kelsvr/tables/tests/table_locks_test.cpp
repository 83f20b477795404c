/*
 * Exercises the table lock that one connection holds against the others, with the caller's serving
 * mutex passed into each wait. The first test uses a zero wait, so a refused connection fails at
 * once; the second uses an hour, so that only the holder's unlock can let the waiter through in
 * reasonable time.
 */
#include "outside/kelsvr/tables/table_locks.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(TableLocks, OthersFailAfterTheWaitWhileTheHolderGoesOn)
{
    std::mutex serving_mutex;
    std::unique_lock serving(serving_mutex);
    tables::TableLocks locks(std::chrono::milliseconds(0));
    std::vector<bool> transitions;
    locks.set_transition_hook([&](bool taken) { transitions.push_back(taken); });

    EXPECT_EQ(locks.lock(1, serving), 0);
    EXPECT_EQ(locks.lock(1, serving), 0); // a second lock of the holder never waits
    EXPECT_EQ(locks.wait_for_writes(1, serving), 0);
    EXPECT_EQ(locks.lock(2, serving), tables::lock_wait_failed);
    EXPECT_EQ(locks.wait_for_writes(2, serving), tables::lock_wait_failed);
    locks.unlock(2); // not the holder: nothing happens
    EXPECT_EQ(locks.holder(), 1u);
    locks.unlock(1);
    EXPECT_EQ(locks.wait_for_writes(2, serving), 0);
    EXPECT_EQ(locks.lock(2, serving), 0);
    // Only real changes of state are reported: the repeated lock, the refused ones and the unlock
    // by a connection that is not the holder add no entry.
    EXPECT_EQ(transitions, (std::vector<bool> {true, false, true}));
}

TEST(TableLocks, AWaiterGetsTheLockWhenTheHolderUnlocks)
{
    std::mutex serving_mutex;
    tables::TableLocks locks(std::chrono::hours(1));
    std::promise<void> waiting;
    locks.set_waiting_hook([&](tables::ConnectionId) { waiting.set_value(); });
    {
        std::unique_lock serving(serving_mutex);
        ASSERT_EQ(locks.lock(1, serving), 0);
    }
    // The holder is served while the other connection waits, and unlocks.
    std::thread holder([&] {
        waiting.get_future().wait();
        std::unique_lock serving(serving_mutex);
        locks.unlock(1);
    });
    std::unique_lock serving(serving_mutex);
    // The wait has to give up the serving mutex, or the holder thread could never take it to
    // unlock.
    EXPECT_EQ(locks.lock(2, serving), 0);
    EXPECT_EQ(locks.holder(), 2u);
    serving.unlock();
    holder.join();
}

} // namespace
