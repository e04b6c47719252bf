#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/ipx/ipx_driver.h"
#include "platform/requester/requester.h"

namespace platform {
namespace {

struct Machine {
    Profile profile;
    StationSettings settings;
    std::filesystem::path directory;
    // Order matters: DOS is hooked first so that resident programs sit in front of it.
    std::unique_ptr<dos::Dos> dos;
    std::unique_ptr<ipx::IpxDriver> ipx;
    std::unique_ptr<requester::Requester> requester;
};

std::unique_ptr<Machine>& current() {
    static std::unique_ptr<Machine> m;
    return m;
}

std::unique_ptr<Machine> build(Profile profile, StationSettings settings, std::filesystem::path directory) {
    auto m = std::make_unique<Machine>();
    m->profile = std::move(profile);
    m->settings = settings;
    m->directory = std::move(directory);
    m->dos = std::make_unique<dos::Dos>(m->settings);
    std::string unused;
    if (auto network = ipx::readNetworkDescription(m->profile, m->settings, unused)) m->ipx = ipx::loadIpx(*network);
    m->requester = requester::Requester::load(m->settings, m->profile, m->directory);
    return m;
}

void replace(std::unique_ptr<Machine> next) {
    auto& m = current();
    // Unhook the old programs before the new ones go in.
    m.reset();
    m = std::move(next);
}

// A workstation whose profile cannot be read has nothing loaded; say why, once, on standard error, and
// name what in it means nothing to the workstation.
std::unique_ptr<Machine> fromEnvironment() {
    const char* dir = std::getenv(kStationVariable);
    if (dir == nullptr || *dir == '\0') return build(Profile{}, StationSettings{}, {});
    std::filesystem::path directory(dir);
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
        return build(Profile{}, StationSettings{}, {});
    }
    return build(std::move(*profile), *settings, directory);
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
