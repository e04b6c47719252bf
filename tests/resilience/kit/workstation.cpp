/*
 * Prepares a logged-in station folder from a generated profile and runs the command in it, leaving
 * the process work to the compare helpers. The two text functions let tests judge the captured
 * output.
 */
#include "kit/workstation.h"

namespace resilience {

std::string stationProfile(const StationSettings& s) {
    return compare::stationProfile(s.serverName, s.port, "O=Org", s.retransmitTimeoutMs);
}

std::unique_ptr<Workstation> Workstation::make(const StationSettings& settings, std::string& error) {
    auto station = compare::LoggedInStation::withProfile(stationProfile(settings), settings.user, DSPASS_LOGIN_RECORD, error);
    if (!station) return nullptr;
    std::unique_ptr<Workstation> w(new Workstation());
    w->station_ = std::move(station);
    return w;
}

compare::ChildRun Workstation::runDspass(const std::string& from, const std::string& to) const {
    return compare::runDspassChange(DSPASS_BINARY, folder(), from, to);
}

std::string successOutput() {
    // Tests compare this for equality, so every blank and newline counts, including the space
    // after the last prompt.
    return "NWCallsInit() = 0000\n\nNWLsetl.. OK\nCountry ID = 001, Code Page = 0437\nNWInitUnicodeTables() = 0000\n"
           "NWDSCreateContext() = 0000\n\nOriginal Password: \nAttempting Change User password... \n\nNew Password: ";
}

std::string failureCode(const std::string& output) {
    auto at = output.rfind("returned: ");
    // The marker is 10 characters long, so "returned: 1234" gives "1234"; the last marker in the
    // output wins.
    return at == std::string::npos ? std::string() : output.substr(at + 10, 4);
}

}  // namespace resilience
