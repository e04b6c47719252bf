/*
 * Builds a throwaway workstation directory and runs programs on it through the shell. The
 * constructor writes NET.CFG and then the login record, and the destructor deletes the whole
 * directory. A run first lets the station prepare itself, then passes input and output through
 * files inside that directory and reads them back into an Outcome. Those files have fixed names,
 * so runs on one station must follow one another.
 */
#include "dspasswd/workstation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "console/tmux_session.h"
#include "support/station_profile.h"

namespace dspasswdtest {
namespace {

namespace fs = std::filesystem;

// Tells stations of one process apart; the process id in the directory's name does so between
// processes.
std::atomic<int> stations{0};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Station::Station(const platform::requester::IpxAddress& server, int country, int codePage, bool loggedIn,
                 const std::string& requester)
    : loggedIn_(loggedIn) {
    directory_ = fs::temp_directory_path() /
                 ("dspasswd-station-" + std::to_string(::getpid()) + "-" + std::to_string(stations++));
    fs::create_directories(directory_);
    dstest::StationProfile profile;
    profile.serverName = "DS1";
    profile.server = server;
    profile.country = country;
    profile.codePage = codePage;
    profile.requesterSettings = requester;
    // The temporary stream closes at the end of this statement, so the profile is complete on disk
    // before logIn starts another program.
    std::ofstream(directory_ / "NET.CFG") << profile.text();
    logIn();
}

void Station::logIn() const {
    if (loggedIn_)
        dstest::shell(std::string(LOGIN_RECORD_BINARY) + " " + directory_.string() + " 'CN=Admin.O=Org' >/dev/null 2>&1");
}

void Station::prepareRun() const {
    if (!bootEachRun_) return;
    // Removing a file that is not there is no error. With loggedIn_ false, logIn then does nothing
    // and the station starts without a login record.
    fs::remove(directory_ / "STATION.DAT");
    logIn();
}

Station::~Station() { fs::remove_all(directory_); }

Outcome runDspasswd(const Station& station, const std::vector<std::string>& arguments, const std::string& input) {
    return runCommand(station, DSPASSWD_BINARY, arguments, input);
}

Outcome runCommand(const Station& station, const std::string& binary, const std::vector<std::string>& arguments,
                   const std::string& input) {
    station.prepareRun();
    const fs::path dir = station.directory();
    std::ofstream(dir / "in", std::ios::binary) << input;
    std::string command = "env DSPASS_STATION=";
    command.append(dstest::shellQuoted(dir.string())).append(" ").append(binary);
    for (const auto& a : arguments) command.append(" ").append(dstest::shellQuoted(a));
    command.append(" <").append((dir / "in").string()).append(" >").append((dir / "out").string());
    command.append(" 2>").append((dir / "err").string());
    const int raw = std::system(command.c_str());
    // A run that did not end by exiting gives -1, which no exit status can equal.
    Outcome o{slurp(dir / "out"), slurp(dir / "err"), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
    fs::remove(dir / "in");
    return o;
}

}  // namespace dspasswdtest
