// A workstation for a test network: the sample workstation's profile with its one connection, the
// preferred directory server, moved to a UDP endpoint on loopback, and a user logged in on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare/temporary_folder.h"

namespace e2e {

class Workstation {
public:
    // The network number is the one the tree gives the server, so that its addresses read alike in
    // the profile and in the server's answers.
    static std::unique_ptr<Workstation> make(uint16_t serverPort, const std::string& user, std::string& error,
                                             uint32_t network = 0x0000D501);

    const std::filesystem::path& folder() const { return folder_.path(); }
    // The command line that runs dspass on this workstation.
    std::vector<std::string> dspass() const;

private:
    Workstation() = default;
    compare::TemporaryFolder folder_{"dspass_e2e_station"};
};

}  // namespace e2e
