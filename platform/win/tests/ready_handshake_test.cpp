// Starts in modes 1 and 4 wait until the program is ready: it says so itself, or its
// message loop first waits for input. A program that ends first gives its exit code; one
// that does neither within the limit gives a failure and runs on.
#include "base/env_overlay.h"
#include "base/process_start.h"
#include "platform/sys/named_mutex.h"
#include "platform/win/win.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using sys::MutexWait;

class ReadyHandshake : public ::testing::Test {
protected:
    ReadyHandshake()
        : runtime_("XDG_RUNTIME_DIR", dir_.str("run").c_str())
    {
        std::filesystem::create_directories(dir_.path() / "run");
        ::chmod(dir_.str("run").c_str(), 0700);
        env_overlay_reset();
        win::reset();
    }
    ~ReadyHandshake() override
    {
        win::reset();
        env_overlay_reset();
    }
    int start(const std::string& mode, int wait_mode = 4) const
    {
        return zun_winexec(std::string(READY_HELPER) + " " + mode + " " + dir_.str(), 0, wait_mode,
            nullptr, nullptr, nullptr);
    }
    // Whether the helper still holds "alive", i.e. still runs.
    bool helper_runs() const
    {
        sys::NamedMutex alive("alive", dir_.path());
        return alive.lock_for(std::chrono::milliseconds(0)) == MutexWait::timed_out;
    }
    // Returns once the helper has ended.
    void wait_for_helper_end() const
    {
        sys::NamedMutex alive("alive", dir_.path());
        EXPECT_EQ(alive.lock(), MutexWait::acquired);
    }

    TempDir dir_;
    ScopedProcessEnv runtime_;
};

TEST_F(ReadyHandshake, ReadyWhileTheProgramStillRunsAndEndedOrLateOtherwise)
{
    for (const int mode : {1, 4}) {
        sys::NamedMutex release("release", dir_.path());
        ASSERT_EQ(release.lock(), MutexWait::acquired);
        EXPECT_EQ(start("signal", mode), 0) << mode;
        EXPECT_TRUE(helper_runs()) << mode;
        release.unlock();
        wait_for_helper_end();
    }
    EXPECT_EQ(start("fail"), 768) << "its exit code, read by the shared rule";

    zun_putenv("KELREADY_WAIT=100");
    sys::NamedMutex release("release", dir_.path());
    ASSERT_EQ(release.lock(), MutexWait::acquired);
    EXPECT_NE(start("never"), 0);
    EXPECT_TRUE(helper_runs()) << "a late program is not ended";
    release.unlock();
    wait_for_helper_end();
}

TEST_F(ReadyHandshake, WindowedProgramIsReadyWhenItsLoopFirstWaits)
{
    ASSERT_EQ(start("window"), 0);
    // Everything before the loop is done: its window is there to be found at once.
    const win::HWND window = win::FindWindowEx(win::HWND_MESSAGE, nullptr, "ReadyHelper", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(helper_runs());
    EXPECT_TRUE(win::PostMessage(window, WM_CLOSE));
    wait_for_helper_end();
}

} // namespace
