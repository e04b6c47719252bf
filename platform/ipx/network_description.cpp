/*
 * Turns the profile's Network section into a table of transport times and answers lookups in it.
 * Reading starts from whether the station loads the shell or the VLM, applies the settings in file
 * order and stops at the first bad one, so the caller gets a complete description or an error. A
 * lookup goes from the most specific entry to the default. An empty tick count means no route,
 * which is not the same as having no entry.
 */
#include "platform/ipx/network_description.h"

#include <charconv>
#include <string_view>

namespace platform::ipx {
namespace {

constexpr std::string_view kSection = "NETWORK";
constexpr std::string_view kNetworkPrefix = "NETWORK ";
constexpr std::string_view kAddressPrefix = "ADDRESS ";
constexpr unsigned long kMaxTicks = 0xFFFF;

// A tick count, or NONE for no route.
bool parseTicks(std::string_view text, std::optional<uint16_t>& ticks) {
    if (normaliseName(text) == "NONE") {
        ticks.reset();
        return true;
    }
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing text such as "12x", and the limit keeps the cast below exact:
    // 65535 passes, 65536 does not.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > kMaxTicks) return false;
    ticks = static_cast<uint16_t>(v);
    return true;
}

// Takes exactly eight hexadecimal digits: "0000001A" gives 26, while "1A" is refused.
bool parseNetwork(std::string_view text, uint32_t& network) {
    if (text.size() != 8) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), network, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string lineError(int line, std::string_view what) { return "line " + std::to_string(line) + ": " + std::string(what); }

}  // namespace

// An entry that is found ends the search even when it holds no ticks, so an address set to NONE is
// cut off although its network has a time.
std::optional<uint16_t> NetworkDescription::ticksTo(const requester::IpxAddress& address) const {
    if (auto a = addresses.find(address); a != addresses.end()) return a->second;
    // The network number is stored high byte first: 00 00 00 1A gives 26, the same key
    // parseNetwork makes from "0000001A".
    uint32_t network = uint32_t(address.bytes[0]) << 24 | uint32_t(address.bytes[1]) << 16 |
                       uint32_t(address.bytes[2]) << 8 | address.bytes[3];
    if (auto n = networks.find(network); n != networks.end()) return n->second;
    return defaultTicks;
}

std::optional<NetworkDescription> readNetworkDescription(const Profile& profile, const StationSettings& settings,
                                                         std::string& error) {
    NetworkDescription d;
    // The IPX driver is loaded beneath the requester unless the profile says otherwise.
    d.loaded = settings.shell || settings.vlm;
    const ProfileSection* section = profile.section(kSection);
    // Without the section, the resident programs alone decide whether the driver is loaded, and
    // the default of one tick applies to every address.
    if (section == nullptr) return d;
    for (const auto& s : section->settings) {
        std::string_view key = s.key;
        if (key == "IPX") {
            std::string v = normaliseName(s.value);
            if (v == "LOADED") d.loaded = true;
            else if (v == "NONE") d.loaded = false;
            else {
                error = lineError(s.line, "IPX is LOADED or NONE");
                return std::nullopt;
            }
        } else if (key == "TICKS") {
            if (!parseTicks(s.value, d.defaultTicks)) {
                error = lineError(s.line, "TICKS is a number from 0 to 65535 or NONE");
                return std::nullopt;
            }
        } else if (key.starts_with(kNetworkPrefix)) {
            uint32_t network = 0;
            std::optional<uint16_t> ticks;
            if (!parseNetwork(key.substr(kNetworkPrefix.size()), network) || !parseTicks(s.value, ticks)) {
                error = lineError(s.line, "NETWORK nnnnnnnn = ticks or NONE");
                return std::nullopt;
            }
            // Assignment lets a later line for the same network replace an earlier one; the
            // address table below works the same way.
            d.networks[network] = ticks;
        } else if (key.starts_with(kAddressPrefix)) {
            auto address = requester::parseIpxAddress(key.substr(kAddressPrefix.size()));
            std::optional<uint16_t> ticks;
            if (!address || !parseTicks(s.value, ticks)) {
                error = lineError(s.line, "ADDRESS network:node:socket = ticks or NONE");
                return std::nullopt;
            }
            d.addresses[*address] = ticks;
        } else {
            error = lineError(s.line, "unknown Network setting");
            return std::nullopt;
        }
    }
    return d;
}

}  // namespace platform::ipx
