/*
 * Checks what the process reports about its user, host, clock and kernel, either against an
 * outside tool or against loose bounds where the value depends on the machine. The last test
 * lowers and raises the descriptor limit of the whole test process, so it keeps the old limit and
 * restores it at the end.
 */
#include "platform/sys/spawn.h"
#include "platform/sys/system_info.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemInfo, UserNameIsTheAccountOfTheProcess)
{
    TempDir dir;
    sys::SpawnPlan plan;
    // The flags ask for the real user, by name instead of number.
    plan.argv = {"id", "-run"};
    plan.output = sys::StreamSource::append_to(dir.str("id"));
    auto started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    ASSERT_EQ(started.process.wait().code, 0);
    const auto name = sys::user_name();
    ASSERT_TRUE(name.has_value());
    // The id tool ends its output with a newline, which has to be added to the name before
    // comparing.
    EXPECT_EQ(*name + "\n", read_file(dir.path() / "id"));
}

TEST(SystemInfo, ComputerNameIsTheShortHostName)
{
    const auto name = sys::computer_name();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    // A dot would mean that the domain was left on the name.
    EXPECT_EQ(name->find('.'), std::string::npos);
}

TEST(SystemInfo, TickCountNeverRunsBackward)
{
    const std::uint32_t first = sys::tick_count();
    // If the clock ran backward between the two calls, the unsigned difference would be close to
    // 2^32 and break the bound below.
    const std::uint32_t second = sys::tick_count();
    // Unsigned 32-bit difference, as callers compute it across a wrap.
    EXPECT_LT(static_cast<std::uint32_t>(second - first), 60000u);
}

TEST(SystemInfo, KernelVersionHasAMajorNumber)
{
    const auto version = sys::kernel_version();
    ASSERT_TRUE(version.has_value());
    EXPECT_GE(version->major, 2);
}

} // namespace

#include "platform/sys/descriptor_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

TEST(DescriptorLimit, RaisesTheSoftLimitAndCountsWhatIsOpen)
{
    rlimit kept {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
    rlimit lowered = kept;
    // Only the soft limit is lowered; the hard one stays, so raising the soft limit again needs no
    // privilege.
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(sys::descriptor_limit().soft, 64);
    const sys::DescriptorLimit raised = sys::raise_descriptor_limit();
    EXPECT_EQ(raised.soft, raised.hard);
    EXPECT_GT(raised.soft, 64);

    // The test process already has descriptors open, so the checks compare with this count and not
    // with a fixed number.
    const long before = sys::descriptors_in_use();
    const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(sys::descriptors_in_use(), before + 1);
    ::close(extra);
    EXPECT_EQ(sys::descriptors_in_use(), before);
    ::setrlimit(RLIMIT_NOFILE, &kept);
}
