#include "e2e/workstation.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "bench/compare/child_process.h"
#include "platform/requester/ipx_address.h"

namespace e2e {

namespace fs = std::filesystem;

constexpr uint32_t kLoopback = 0x7F000001;

std::string profileAddress(uint32_t network, uint16_t port) {
    return platform::requester::formatIpxAddress(platform::requester::ipxForUdp(network, kLoopback, port));
}

std::unique_ptr<Workstation> Workstation::make(uint16_t serverPort, const std::string& user, std::string& error,
                                               uint32_t network) {
    std::unique_ptr<Workstation> station(new Workstation());
    if (station->folder().empty()) {
        error = station->folder_.error();
        return nullptr;
    }
    std::ifstream sample(fs::path(DSPASS_SAMPLE_STATION) / "NET.CFG");
    std::stringstream profile;
    profile << sample.rdbuf();
    const std::regex address(R"(ADDRESS = [0-9A-Fa-f:]+)");
    std::string moved = std::regex_replace(profile.str(), address, "ADDRESS = " + profileAddress(network, serverPort),
                                           std::regex_constants::format_first_only);
    if (moved == profile.str()) {
        error = "the sample workstation's profile names no connection address";
        return nullptr;
    }
    std::ofstream(station->folder() / "NET.CFG") << moved;
    compare::ChildRun login = compare::runChild({{DSPASS_LOGIN_RECORD, station->folder().string(), user}, {}, {}, true});
    if (!login.succeeded()) {
        error = "login_record: " + compare::describe(login) + " " + login.output;
        return nullptr;
    }
    return station;
}

std::vector<std::string> Workstation::dspass() const {
    return {"/usr/bin/env", "DSPASS_STATION=" + folder().string(), DSPASS_BINARY};
}

}  // namespace e2e
