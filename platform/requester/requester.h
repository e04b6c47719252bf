// The resident requester: the shell on interrupt 21h, the VLM requester on interrupt 2Fh and its far
// entry, or both, as the workstation profile loads them. Its connections reach servers over a Transport.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "platform/profile.h"
#include "platform/requester/requester_state.h"
#include "platform/requester/vlm.h"

namespace platform::requester {

class Requester {
public:
    // Loads what the settings say; null when no resident program is loaded.
    static std::unique_ptr<Requester> load(const StationSettings& settings, const Profile& profile,
                                           const std::filesystem::path& directory);
    ~Requester();

    RequesterState& state() { return state_; }
    // What in the profile's connection sections could not be attached, line by line.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    Requester() = default;
    std::vector<std::string> warnings_;
    RequesterState state_;
    InterruptHook shell_;
    std::unique_ptr<Vlm> vlm_;
};

// The running requester, or null when none is loaded; for tools and tests that look inside.
RequesterState* runningRequester();

}  // namespace platform::requester
