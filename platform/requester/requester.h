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
#include "platform/workstation_notice.h"

namespace platform::requester {

class Requester {
public:
    // Loads what the settings say; null when no resident program is loaded, or when another program
    // holds the workstation (which the notice then says, as it says why the state file was refused).
    static std::unique_ptr<Requester> load(const StationSettings& settings, const Profile& profile,
                                           const std::filesystem::path& directory, WorkstationNotice& notice);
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
