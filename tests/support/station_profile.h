// The one builder of test workstations' profiles (NET.CFG): the VLM requester, a name context and one
// directory connection, or the sample workstation's own profile moved to another server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/requester/ipx_address.h"

namespace dstest {

struct StationProfile {
    std::string serverName = "FS1";
    platform::requester::IpxAddress server{};  // connection 1's address
    std::string nameContext = "O=Org";
    bool preferServer = false;   // PREFERRED SERVER names the connection's server
    std::string requesterSettings;  // further lines of the Requester section, each ending in a line feed
    bool authenticated = false;  // the login authenticated the connection
    std::optional<int> country;  // the DOS section, only when either is given
    std::optional<int> codePage;

    std::string text() const;
};

// A server on this host's loopback at the UDP port, on the network the test trees give their servers.
platform::requester::IpxAddress loopbackServer(std::uint16_t port, std::uint32_t network = 0x0000D501);

// The sample workstation's profile (stations/sample/NET.CFG) with its connection moved to the address;
// nothing, and why, when it cannot be read or names no address.
std::optional<std::string> sampleProfileAt(const platform::requester::IpxAddress& server, std::string& error);

}  // namespace dstest
