// A workstation whose connection 1 is a scripted directory server, on either requester.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_directory.h"
#include "dstypes.h"
#include "platform/requester/ipx_address.h"
#include "support/machine_fixture.h"
#include "support/scripted_endpoint.h"
#include "support/scripted_servers.h"

namespace dstest {

std::string directoryStation(const char* resident, const std::string& extra = "");

class DirectoryTest : public MachineTest {
protected:
    void TearDown() override;
    void start(const char* resident = "VLM", const std::string& extra = "");
    // Depends on shell_, so it is meaningful only after start: "SHELL" gives 1, any other resident
    // gives 9.
    uint16 handle() const { return shell_ ? 1 : 9; }

    std::unique_ptr<ScriptedDirectoryServer> first;
    // The failed value doubles as "no context"; TearDown tests for it before freeing.
    NWDSContextHandle context_ = NWDS_CONTEXT_FAILED;
    bool tablesLoaded_ = false;
    bool shell_ = false;
};

// Mapped buffers and their message fragment descriptors.
struct MessageFragments {
    // Declared first so that it is destroyed last, after the mappings and descriptors built from
    // its bytes.
    std::vector<Bytes> buffers;
    std::vector<nwreq::FarBuffer> mapped;
    std::vector<NDSFragment> list;
    explicit MessageFragments(std::vector<Bytes> contents);
    // Exact up to 65535 fragments, since the cast keeps 16 bits.
    uint16 count() const { return static_cast<uint16>(list.size()); }
    Bytes joined() const;
};

}  // namespace dstest
