// The network as the workstation's IPX driver sees it: whether the driver is loaded, and the transport
// time in ticks to each network or address ("Network" section of the profile).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/profile.h"
#include "platform/requester/ipx_address.h"

namespace platform::ipx {

struct NetworkDescription {
    bool loaded = false;
    std::optional<uint16_t> defaultTicks = 1;  // networks not listed; nothing: no route
    std::map<uint32_t, std::optional<uint16_t>> networks;
    std::map<requester::IpxAddress, std::optional<uint16_t>> addresses;

    // Transport time to an address: the address's own entry, else its network's, else the default.
    std::optional<uint16_t> ticksTo(const requester::IpxAddress& address) const;
};

// Reads the "Network" section; a value that cannot be understood is an error naming its line.
std::optional<NetworkDescription> readNetworkDescription(const Profile& profile, const StationSettings& settings,
                                                         std::string& error);

}  // namespace platform::ipx
