// A workstation of its own for a harness: a folder with a profile whose one connection is a server on
// loopback (or a proxy in front of it), its user logged in, and the real dspass run on it as a user
// runs it, the passwords arriving as from a pipe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/compare/child_process.h"
#include "bench/compare/dspass_runs.h"

namespace resilience {

struct StationSettings {
    std::string user;  // the logged-in user, "CN=Admin.O=Org"
    std::string serverName = "FS1";
    std::uint16_t port = 0;  // where the connection's datagrams go on 127.0.0.1
    int retransmitTimeoutMs = 0;  // how long each try waits; 0: the requester's default
};

class Workstation {
public:
    static std::unique_ptr<Workstation> make(const StationSettings& settings, std::string& error);

    const std::filesystem::path& folder() const { return station_->folder(); }
    std::filesystem::path stateFile() const { return folder() / "STATION.DAT"; }

    // The whole command: verifies `from`, changes it to `to`.
    compare::ChildRun runDspass(const std::string& from, const std::string& to) const;

private:
    std::unique_ptr<compare::LoggedInStation> station_;
};

std::string stationProfile(const StationSettings& settings);

// The output of a run that changed the password, as the command prints it.
std::string successOutput();

// The code a failed run printed after "returned: ", or empty.
std::string failureCode(const std::string& output);

}  // namespace resilience
