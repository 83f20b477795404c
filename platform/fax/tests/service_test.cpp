// The fax service's configuration calls read fax.ini of the folder FAX names, with the
// service's defaults for whatever it leaves out; another machine's service is not reached.
#include "platform/fax/service.h"
#include "platform/fax/testing/fax_world.h"

#include "base/env_overlay.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

struct Configured {
    unsigned retries, delay, dirty;
    int start_hour, start_minute, stop_hour, stop_minute;
};

// Runs one whole connection and returns its values as plain numbers. The checks are EXPECT because
// ASSERT needs a function that returns void, so a failed connect still goes on to the calls below.
Configured read_configuration()
{
    fax::FaxServerHandle server = nullptr;
    EXPECT_TRUE(fax::FaxConnectFaxServer(nullptr, &server));
    fax::FaxConfiguration configuration;
    EXPECT_TRUE(fax::FaxGetConfiguration(server, &configuration));
    EXPECT_TRUE(fax::FaxClose(server));
    return {configuration.Retries, configuration.RetryDelay, configuration.DirtyDays,
        configuration.StartCheapTime.Hour, configuration.StartCheapTime.Minute, configuration.StopCheapTime.Hour,
        configuration.StopCheapTime.Minute};
}

TEST(FaxService, ConfigurationComesFromFaxIniWithTheServiceDefaults)
{
    env_overlay_reset();
    FaxWorld world;
    const Configured defaults = read_configuration();
    EXPECT_EQ(defaults.retries, 3u);
    EXPECT_EQ(defaults.delay, 10u);
    EXPECT_EQ(defaults.dirty, 30u);
    // Hour and minute are folded into one number: 20:00 gives 2000 and 07:00 gives 700.
    EXPECT_EQ(defaults.start_hour * 100 + defaults.start_minute, 2000);
    EXPECT_EQ(defaults.stop_hour * 100 + defaults.stop_minute, 700);

    // The two times are written in both accepted forms, with a colon and as four digits.
    world.settings("[Configuration]\nDiscountStart=18:30\nDiscountStop=0615\nRetries=5\nRetryDelay=2\n"
                   "DirtyDays=-4\n");
    const Configured set = read_configuration();
    EXPECT_EQ(set.retries, 5u);
    EXPECT_EQ(set.delay, 2u);
    EXPECT_EQ(set.dirty, 30u) << "a count below 0 keeps the default";
    EXPECT_EQ(set.start_hour * 100 + set.start_minute, 1830);
    EXPECT_EQ(set.stop_hour * 100 + set.stop_minute, 615);
}

TEST(FaxService, ConnectingNeedsThisMachinesFaxFolder)
{
    env_overlay_reset();
    fax::FaxServerHandle server = nullptr;
    {
        FaxWorld world;
        EXPECT_TRUE(fax::FaxConnectFaxServer("localhost", &server));
        EXPECT_TRUE(fax::FaxClose(server));
        // Cleared first, so the code checked below can come only from the refused call.
        errno = 0;
        EXPECT_FALSE(fax::FaxConnectFaxServer("elsewhere.invalid", &server));
        EXPECT_EQ(errno, EHOSTUNREACH);
        // server still held the closed handle before the call, so null here proves that a failed
        // connect clears it.
        EXPECT_EQ(server, nullptr);
    }
    // The world's scope has ended, so no fax folder stands behind FAX and the local service cannot
    // be connected to either.
    ScopedProcessEnv no_fax("FAX", nullptr);
    EXPECT_FALSE(fax::FaxConnectFaxServer(nullptr, &server));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fax::FaxClose(nullptr));
}

} // namespace
