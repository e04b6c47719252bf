// The dspass side of the comparison: the whole command run as a user runs it, on a workstation
// directory. A whole change needs a network whose servers run; start-up needs only a workstation whose
// user is logged in, which is made from the sample workstation.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bench/compare/child_process.h"
#include "bench/compare/temporary_folder.h"

namespace compare {

struct DspassNetwork {
    std::filesystem::path dspass;    // the command
    std::filesystem::path dsserver;  // the server program: no server built, no whole change
    std::filesystem::path station;   // a workstation of the running network, its user logged in
    std::filesystem::path passwords; // two lines: the user's password now, and the one to change to
};

// Why a whole change cannot be timed with these, or empty.
std::string wholeChangeUnavailable(const DspassNetwork& network);

// The two passwords of the file, or nothing and a reason.
bool readPasswords(const std::filesystem::path& file, std::array<std::string, 2>& passwords, std::string& error);

// One whole change: dspass verifies `from` and changes it to `to`, the keys arriving as from a pipe.
ChildRun runDspassChange(const DspassNetwork& network, std::string_view from, std::string_view to);
ChildRun runDspassChange(const std::filesystem::path& dspass, const std::filesystem::path& station, std::string_view from,
                         std::string_view to);

// The profile of a workstation with the VLM requester and one directory connection, to a server on
// this host's loopback at the UDP port.
std::string stationProfile(const std::string& serverName, std::uint16_t port, const std::string& nameContext = "O=Org",
                           int retransmitTimeoutMs = 0);

// The command up to its first prompt and out again: no keys come, so it ends there with status 1. It
// runs in `directory` when one is given.
ChildRun runDspassToFirstPrompt(const std::filesystem::path& dspass, const std::filesystem::path& station,
                                const std::filesystem::path& directory = {});
inline constexpr std::string_view kFirstPrompt = "Original Password: ";

// A workstation directory with its user logged in, gone with the object.
class LoggedInStation {
public:
    // A copy of the sample workstation, its user CN=Admin.O=Org.
    static std::unique_ptr<LoggedInStation> make(const std::filesystem::path& sample,
                                                 const std::filesystem::path& loginRecord, std::string& error);
    // A workstation of this profile with this user logged in.
    static std::unique_ptr<LoggedInStation> withProfile(const std::string& profile, const std::string& user,
                                                        const std::filesystem::path& loginRecord, std::string& error);
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    LoggedInStation() = default;
    TemporaryFolder folder_{"compare_station"};
};

}  // namespace compare
