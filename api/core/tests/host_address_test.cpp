/*
 * Checks which IPv4 addresses and host names count as this machine's own. Addresses are compared
 * in network byte order, as inet_pton leaves them. The address source and the treat-as-remote
 * switch outlive a single call, so the fixture calls host_address_reset before and after each
 * test.
 */
#include "api/core/services/host_address.h"
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

std::uint32_t address(const char* text)
{
    // Zeroed first, so text that inet_pton rejects gives 0.
    in_addr parsed {};
    inet_pton(AF_INET, text, &parsed);
    return parsed.s_addr;
}

// An interface address of this machine that is not loopback, when it has one.
std::string own_address()
{
    for (const std::string& candidate : net::local_addresses()) {
        // A dot picks out IPv4 text, and rfind from position 0 can match "127." at the very start
        // and nowhere else.
        if (candidate.find('.') != std::string::npos && candidate.rfind("127.", 0) != 0)
            return candidate;
    }
    return {};
}

std::vector<std::string> no_addresses()
{
    return {};
}

class HostAddress : public ::testing::Test {
protected:
    void SetUp() override { host_address_reset(); }
    void TearDown() override { host_address_reset(); }
};

TEST_F(HostAddress, LoopbackAndThisMachinesAddressesAreLocal)
{
    EXPECT_EQ(KelIsAddressLocal(address("127.0.0.1")), 1);
    EXPECT_EQ(KelIsAddressLocal(address("192.0.2.1")), 0);
    EXPECT_EQ(KelIsAddressLocal(0), 0);
    EXPECT_EQ(KelIsHostLocal(""), 1);
    EXPECT_EQ(KelIsHostLocal("localhost"), 1);
    EXPECT_EQ(KelGetHostAddress("127.0.0.1"), address("127.0.0.1"));
    if (const std::string own = own_address(); !own.empty()) {
        EXPECT_EQ(KelIsAddressLocal(address(own.c_str())), 1);
    }
}

TEST_F(HostAddress, WhenTheAddressesCannotBeGatheredOnlyLoopbackIsLocal)
{
    host_address_set_local_source(&no_addresses);
    EXPECT_EQ(KelIsAddressLocal(address("127.0.0.1")), 1);
    // own_address() asks net::local_addresses() directly, so the replaced source does not hide the
    // address from the test.
    if (const std::string own = own_address(); !own.empty()) {
        EXPECT_EQ(KelIsAddressLocal(address(own.c_str())), 0);
    }
    EXPECT_EQ(KelIsAddressLocal(address("192.0.2.1")), 0);
}

TEST_F(HostAddress, TestsCanMakeALoopbackServerRemote)
{
    host_address_treat_all_as_remote(true);
    EXPECT_EQ(KelIsHostLocal("127.0.0.1"), 0);
    // The empty host name stays local even while the switch is on.
    EXPECT_EQ(KelIsHostLocal(""), 1);
    host_address_reset();
    EXPECT_EQ(KelIsHostLocal("127.0.0.1"), 1);
}

} // namespace
