// What a fuzz input may change in the resident requester, taken once after the workstation is built
// and put back before every input, so that each input meets the workstation as it was built and none
// sees what the last one left (connections made or moved, sequence numbers, the task data store).
// The settings, the profile and the hooks never change while the machine runs.
#pragma once

#include <array>
#include <cstdlib>
#include <string>

#include "client/requester/far_memory.h"
#include "client/requester_detection.h"
#include "dsclient.h"
#include "platform/machine.h"
#include "platform/requester/requester.h"
#include "platform/requester/requester_state.h"

namespace dsfuzz {

class RequesterCheckpoint {
public:
    explicit RequesterCheckpoint(platform::requester::RequesterState& state)
        : state_(state),
          connections_(state.connections.slots()),
          tds_(state.tds),
          nameContext_(state.nameContext),
          preferredServer_(state.preferredServer),
          transport_(state.transport),
          preferredShellConnection_(state.preferredShellConnection),
          shellTable_(state.shellTable) {}

    void restore() const {
        state_.connections.slots() = connections_;
        state_.tds = tds_;
        state_.nameContext = nameContext_;
        state_.preferredServer = preferredServer_;
        state_.transport = transport_;
        state_.preferredShellConnection = preferredShellConnection_;
        state_.shellTable = shellTable_;
    }

private:
    platform::requester::RequesterState& state_;
    std::array<platform::requester::Connection, platform::requester::kConnectionSlots> connections_;
    platform::requester::TaskDataStore tds_;
    std::string nameContext_;
    std::string preferredServer_;
    platform::requester::Transport* transport_;
    uint16_t preferredShellConnection_;
    std::array<uint8_t, platform::requester::kShellConnections * platform::requester::kShellEntrySize> shellTable_;
};

// The workstation of the profile with the client initialised against it, as a program finds it at start;
// built at the first call, once for the run.
inline const RequesterCheckpoint& initialisedWorkstation(const std::string& profile) {
    static const RequesterCheckpoint checkpoint = [&profile] {
        nwreq::librarySegment();
        if (!platform::testing::startMachine(profile)) std::abort();
        nwclient::resetDetectionForTests();
        NWCallsInit(nullptr, nullptr);
        return RequesterCheckpoint(*platform::requester::runningRequester());
    }();
    return checkpoint;
}

}  // namespace dsfuzz
