/*
 * Produces NET.CFG text for test workstations, either composed from the fields of a StationProfile
 * or taken from the sample station with its server address replaced.
 */
#include "support/station_profile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace dstest {

namespace fs = std::filesystem;

constexpr std::uint32_t kLoopback = 0x7F000001;

std::string StationProfile::text() const {
    std::ostringstream out;
    out << "Workstation\n    RESIDENT = VLM\n";
    if (country || codePage) {
        out << "DOS\n";
        if (country) out << "    COUNTRY = " << *country << "\n";
        if (codePage) out << "    CODE PAGE = " << *codePage << "\n";
    }
    out << "Requester\n    NAME CONTEXT = \"" << nameContext << "\"\n";
    if (preferServer) out << "    PREFERRED SERVER = " << serverName << "\n";
    // Inserted as given, and before the Connection heading so that the lines still fall under
    // Requester.
    out << requesterSettings;
    out << "Connection 1\n    SERVER = " << serverName << "\n    ADDRESS = " << platform::requester::formatIpxAddress(server)
        << "\n    DIRECTORY = YES\n";
    if (authenticated) out << "    AUTHENTICATED = YES\n";
    return out.str();
}

platform::requester::IpxAddress loopbackServer(std::uint16_t port, std::uint32_t network) {
    return platform::requester::ipxForUdp(network, kLoopback, port);
}

std::optional<std::string> sampleProfileAt(const platform::requester::IpxAddress& server, std::string& error) {
    // Binary mode keeps the sample's line endings as they are on disk.
    std::ifstream sample(fs::path(DSPASS_SAMPLE_STATION) / "NET.CFG", std::ios::binary);
    std::stringstream profile;
    // Streaming an empty file buffer sets the fail bit, so an empty profile is reported as
    // unreadable too.
    if (!sample || !(profile << sample.rdbuf())) {
        error = "cannot read the sample workstation's profile";
        return std::nullopt;
    }
    const std::regex address(R"(ADDRESS = [0-9A-Fa-f:]+)");
    // Only the first address is replaced; any later connection keeps its own. Without a match the
    // text comes back unchanged, which the comparison below relies on.
    std::string moved = std::regex_replace(profile.str(), address, "ADDRESS = " + platform::requester::formatIpxAddress(server),
                                           std::regex_constants::format_first_only);
    if (moved == profile.str()) {
        error = "the sample workstation's profile names no connection address";
        return std::nullopt;
    }
    return moved;
}

}  // namespace dstest
