/*
 * Checks what the IPX driver answers when asked for the route to an address: a status, the node to
 * send to and a tick count. Each test starts a machine from a profile text and then queries the
 * driver through one helper, so the settings in the profile are what decides the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ds_requests.h"
#include "platform/ipx/ipx_driver.h"
#include "platform/machine.h"
#include "platform/requester/ipx_address.h"
#include "support/machine_fixture.h"
#include "support/scripted_endpoint.h"

namespace {

using platform::requester::formatIpxAddress;
using platform::requester::IpxAddress;

IpxAddress address(uint8 n) { return dstest::ScriptedEndpoint::testAddress(n); }

class IpxDriver : public dstest::MachineTest {
protected:
    // AL, and the ticks when it is 0.
    std::pair<uint8, uint16> localTarget(const IpxAddress& a) {
        std::array<uint8, 6> immediate{};
        // A value no profile here sets, so ticks the driver failed to store would show up in the
        // comparison.
        uint16 ticks = 0xEEEE;
        uint8 al = DSIPXGLT(a.bytes.data(), immediate.data(), &ticks);
        if (al == 0) {
            // An address is 4 bytes of network, 6 of node and 2 of socket, so the node starts at
            // byte 4.
            EXPECT_TRUE(std::equal(immediate.begin(), immediate.end(), a.bytes.begin() + 4)) << "its node";
        }
        return {al, ticks};
    }
};

TEST_F(IpxDriver, TicksComeFromAddressThenNetworkThenDefault) {
    // The first eight characters of a formatted address are its network in hex, which is the form
    // a NETWORK setting takes.
    startStation("Workstation\n  RESIDENT = VLM\nNetwork\n  TICKS = 7\n  NETWORK " + formatIpxAddress(address(2)).substr(0, 8) +
                 " = 4\n  ADDRESS " + formatIpxAddress(address(2)) + " = 2\n  NETWORK " +
                 formatIpxAddress(address(3)).substr(0, 8) + " = NONE\n");
    IpxAddress sameNetwork = address(2);
    // Byte 11 is the end of the socket: the address no longer matches its ADDRESS entry (2 ticks)
    // but keeps its network, which gives 4.
    sameNetwork.bytes[11] ^= 1;
    EXPECT_EQ(localTarget(address(2)), std::make_pair(uint8(0), uint16(2)));
    EXPECT_EQ(localTarget(sameNetwork), std::make_pair(uint8(0), uint16(4)));
    EXPECT_EQ(localTarget(address(1)), std::make_pair(uint8(0), uint16(7)));
    EXPECT_EQ(localTarget(address(3)).first, platform::ipx::kNoPath);
}

TEST_F(IpxDriver, LoadedWithTheRequesterUnlessTheProfileSaysNone) {
    struct Case {
        const char* profile;
        bool present;
        const char* why;
    } cases[] = {
        {"Workstation\n  RESIDENT = VLM\n", true, "loaded beneath the requester, one tick by default"},
        {"Workstation\n  RESIDENT = SHELL\nNetwork\n  IPX = NONE\n", false, "the profile leaves it out"},
        {"Workstation\n  RESIDENT = NONE\n", false, "nothing resident"},
        {"Workstation\n  RESIDENT = NONE\nNetwork\n  IPX = LOADED\n", true, "loaded alone"},
    };
    for (const auto& c : cases) {
        startStation(c.profile);
        auto [al, ticks] = localTarget(address(1));
        EXPECT_EQ(al, c.present ? 0 : 0xF0) << c.why;
        // Ticks mean something only when the status is 0.
        if (c.present) {
            EXPECT_EQ(ticks, 1) << c.why;
        }
    }
}

TEST_F(IpxDriver, NetworkSettingsThatCannotBeReadRefuseTheProfile) {
    const char* bad[] = {
        "Network\n  IPX = MAYBE\n",           // LOADED or NONE
        "Network\n  TICKS = 70000\n",         // over 16 bits
        "Network\n  NETWORK 12 = 3\n",        // a network is eight hex digits
        "Network\n  ADDRESS 1:2:3 = 3\n",     // not network:node:socket
        "Network\n  ROUTES = 3\n",            // no such setting
    };
    // The Workstation part is one that starts in the test above, so a refusal comes from the
    // Network line added to it. For example, 70000 is past the 65535 that 16 bits hold.
    for (const char* p : bad) EXPECT_FALSE(platform::testing::startMachine(std::string("Workstation\n  RESIDENT = VLM\n") + p)) << p;
}

}  // namespace
