#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/ipx/ipx_driver.h"
#include "platform/requester/requester.h"
#include "platform/workstation_notice.h"

namespace platform {
namespace {

struct Machine {
    Profile profile;
    StationSettings settings;
    std::filesystem::path directory;
    // Order matters: DOS is hooked first so that resident programs sit in front of it.
    std::unique_ptr<dos::Dos> dos;
    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<ipx::IpxDriver> ipx;
    std::unique_ptr<requester::Requester> requester;
};

std::unique_ptr<Machine>& current() {
    static std::unique_ptr<Machine> m;
    return m;
}

// A program starting at the workstation (quiet) has its keyboard to itself from the first moment: a
// terminal stops echoing it before the requester loads, which may wait for the workstation.
std::unique_ptr<Machine> build(Profile profile, StationSettings settings, std::filesystem::path directory,
                               bool quiet = false, WorkstationNotice notice = {}) {
    auto m = std::make_unique<Machine>();
    m->profile = std::move(profile);
    m->settings = settings;
    m->directory = std::move(directory);
    m->dos = std::make_unique<dos::Dos>(m->settings);
    if (quiet) m->dos->state().console.quietKeyboard();
    m->notices = std::make_unique<NoticeService>();
    m->notices->notice() = std::move(notice);
    std::string unused;
    if (auto network = ipx::readNetworkDescription(m->profile, m->settings, unused)) m->ipx = ipx::loadIpx(*network);
    m->requester = requester::Requester::load(m->settings, m->profile, m->directory, m->notices->notice());
    return m;
}

void replace(std::unique_ptr<Machine> next) {
    auto& m = current();
    // Unhook the old programs before the new ones go in.
    m.reset();
    m = std::move(next);
}

// What is wrong with the directory DSPASS_STATION names, for a program that asks; nothing when it holds
// a profile (a profile that cannot be read is named on standard error with its line).
std::optional<std::string> stationDirectoryFault(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(directory, ec);
    std::string why;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) why = "which does not exist";
    else if (ec) why = "which cannot be reached (" + ec.message() + ")";
    else if (!fs::is_directory(st)) why = "which is not a directory";
    else if (fs::directory_iterator(directory, ec); ec) why = "a directory this user cannot read (" + ec.message() + ")";
    else if (!fs::exists(directory / kProfileFileName, ec)) why = std::string("which holds no ") + kProfileFileName;
    else return std::nullopt;
    return std::string(kStationVariable) + " names " + directory.string() + ", " + why;
}

// A workstation whose profile cannot be read has nothing loaded; say why, once, on standard error, and
// name what in it means nothing to the workstation.
std::unique_ptr<Machine> fromEnvironment() {
    const char* dir = std::getenv(kStationVariable);
    if (dir == nullptr || *dir == '\0') return build(Profile{}, StationSettings{}, {}, true);
    std::filesystem::path directory(dir);
    if (std::optional<std::string> fault = stationDirectoryFault(directory)) {
        if (fault->find("cannot") != std::string::npos) std::fprintf(stderr, "%s\n", fault->c_str());
        return build(Profile{}, StationSettings{}, {}, true, WorkstationNotice{NoticeKind::noStation, *fault});
    }
    std::filesystem::path file = directory / kProfileFileName;
    std::string error;
    std::optional<std::string> text = readProfileFile(file, error);
    std::optional<Profile> profile;
    if (text) profile = Profile::parse(*text, error);
    std::optional<StationSettings> settings;
    if (profile) settings = readStationSettings(*profile, error);
    if (settings && !ipx::readNetworkDescription(*profile, *settings, error)) settings.reset();
    if (profile)
        for (const std::string& warning : profile->warnings()) std::fprintf(stderr, "%s: %s\n", file.c_str(), warning.c_str());
    if (!settings) {
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
        return build(Profile{}, StationSettings{}, {}, true);
    }
    auto machine = build(std::move(*profile), *settings, directory, true);
    if (machine->requester)
        for (const std::string& warning : machine->requester->warnings())
            std::fprintf(stderr, "%s: %s\n", file.c_str(), warning.c_str());
    return machine;
}

}  // namespace

void ensureMachine() {
    if (!current()) replace(fromEnvironment());
}

const StationSettings& station() {
    ensureMachine();
    return current()->settings;
}

const Profile& profile() {
    ensureMachine();
    return current()->profile;
}

const std::filesystem::path& stationDirectory() {
    ensureMachine();
    return current()->directory;
}

#if DSPASS_TEST_SWITCHES
namespace testing {

bool startMachine(std::string_view profileText, const std::filesystem::path& directory) {
    std::string error;
    std::optional<Profile> profile = Profile::parse(profileText, error);
    std::optional<StationSettings> settings;
    if (profile) settings = readStationSettings(*profile, error);
    if (settings && !ipx::readNetworkDescription(*profile, *settings, error)) return false;
    if (!settings) return false;
    replace(build(std::move(*profile), *settings, directory));
    return true;
}

void startBareMachine() { replace(build(Profile{}, StationSettings{}, {})); }

void startFromEnvironment() { replace(fromEnvironment()); }

void typeKeys(std::span<const uint8_t> keys, bool endAfter) {
    ensureMachine();
    current()->dos->state().console.pushKeys(keys, endAfter);
}

}  // namespace testing
#endif
}  // namespace platform
