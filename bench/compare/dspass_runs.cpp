/*
 * Runs the dspass command as a child process and prepares the station directories it runs on. The
 * directory travels in an environment variable and the passwords through standard input, so the
 * command line carries neither. A caller of the whole change can first ask wholeChangeUnavailable
 * for an obstacle and fetch the two passwords with readPasswords. LoggedInStation needs its steps
 * in order: a temporary folder, then NET.CFG in it, then the login program run over that folder.
 * stationProfile produces text that can serve as that NET.CFG.
 */
#include "bench/compare/dspass_runs.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/station_profile.h"

namespace compare {
namespace {

namespace fs = std::filesystem;

// The directory is appended directly, giving one NAME=value entry for the child's environment, so
// the equals sign has to stay last.
constexpr const char* kStationVariable = "DSPASS_STATION=";
constexpr const char* kSampleUser = "CN=Admin.O=Org";

bool executable(const fs::path& program) { return ::access(program.c_str(), X_OK) == 0; }

}  // namespace

std::string wholeChangeUnavailable(const DspassNetwork& n) {
    if (!executable(n.dspass)) return "no dspass at " + n.dspass.string();
    if (!executable(n.dsserver)) return "no dsserver at " + n.dsserver.string() + ": the server is not built";
    // Tested before the NET.CFG lookup because an empty path joined with NET.CFG would name a file
    // in the current directory.
    if (n.station.empty()) return "no workstation of a running network given (--station DIR)";
    if (!fs::exists(n.station / "NET.CFG")) return "no NET.CFG in " + n.station.string();
    if (n.passwords.empty()) return "no password file given (--passwords FILE)";
    return {};
}

bool readPasswords(const fs::path& file, std::array<std::string, 2>& passwords, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    for (std::string& p : passwords) {
        // A carriage return is refused since getline strips just the newline, and a file with CRLF
        // endings would otherwise add a character to each password. Lines after the second are not
        // read. On failure the array may already hold the first password.
        if (!std::getline(in, p) || p.empty() || p.find('\r') != std::string::npos) {
            error = file.string() + " must hold two passwords, one a line";
            return false;
        }
    }
    return true;
}

ChildRun runDspassChange(const DspassNetwork& n, std::string_view from, std::string_view to) {
    return runDspassChange(n.dspass, n.station, from, to);
}

ChildRun runDspassChange(const fs::path& dspass, const fs::path& station, std::string_view from, std::string_view to) {
    // Its output is kept, as ldappasswd's is, so that a failure can name the code it printed.
    ChildCommand command{{dspass.string()}, {kStationVariable + station.string()}, {}, true};
    // The old password goes first, then the new one, each ended by a newline as if typed:
    // "bench-pass-0\nbench-pass-1\n".
    command.input.append(from).append("\n").append(to).append("\n");
    ChildRun run = runChild(command);
    // Overwrites the passwords in the command's input buffer, which has to wait until runChild is
    // done with them.
    std::fill(command.input.begin(), command.input.end(), '\0');
    return run;
}

ChildRun runDspassToFirstPrompt(const fs::path& dspass, const fs::path& station, const fs::path& directory) {
    return runChild({{dspass.string()}, {kStationVariable + station.string()}, {}, false}, directory.string());
}

std::unique_ptr<LoggedInStation> LoggedInStation::make(const fs::path& sample, const fs::path& loginRecord,
                                                        std::string& error) {
    std::ifstream in(sample / "NET.CFG", std::ios::binary);
    if (!in) {
        error = "cannot read " + (sample / "NET.CFG").string();
        return nullptr;
    }
    std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return withProfile(profile, kSampleUser, loginRecord, error);
}

std::unique_ptr<LoggedInStation> LoggedInStation::withProfile(const std::string& profile, const std::string& user,
                                                               const fs::path& loginRecord, std::string& error) {
    // The constructor is private, so make_unique cannot be used here. An early return destroys the
    // object and, with it, the folder made so far.
    std::unique_ptr<LoggedInStation> station(new LoggedInStation());
    if (station->folder().empty()) {
        error = station->folder_.error();
        return nullptr;
    }
    std::ofstream out(station->folder() / "NET.CFG", std::ios::binary);
    // The stream is still open when the login program starts, so without the flush that process
    // could find an empty or partial NET.CFG.
    if (!(out << profile) || !out.flush()) {
        error = "cannot write " + (station->folder() / "NET.CFG").string();
        return nullptr;
    }
    ChildRun login = runChild({{loginRecord.string(), station->folder().string(), user}, {}, {}, true});
    if (!login.succeeded()) {
        error = "login_record: " + describe(login) + " " + login.output;
        return nullptr;
    }
    return station;
}

std::string stationProfile(const std::string& serverName, std::uint16_t port, const std::string& nameContext,
                           int retransmitTimeoutMs) {
    dstest::StationProfile profile;
    profile.serverName = serverName;
    profile.server = dstest::loopbackServer(port);
    profile.nameContext = nameContext;
    profile.preferServer = true;
    profile.authenticated = true;
    // Zero leaves the setting out of the profile altogether; 500 adds the line "RETRANSMIT TIMEOUT
    // = 500".
    if (retransmitTimeoutMs != 0)
        profile.requesterSettings = "    RETRANSMIT TIMEOUT = " + std::to_string(retransmitTimeoutMs) + "\n";
    return profile.text();
}

}  // namespace compare
