// The resident requester: the shell on interrupt 21h, the VLM requester on interrupt 2Fh and its far
// entry, or both, as the workstation profile loads them. Its connections reach servers over a Transport.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/profile.h"

namespace platform::requester {

class Requester {
public:
    virtual ~Requester() = default;
    // Loads what the settings say; null when no resident program is loaded.
    static std::unique_ptr<Requester> load(const StationSettings& settings, const Profile& profile,
                                           const std::filesystem::path& directory);
};

}  // namespace platform::requester
