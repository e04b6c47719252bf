// Stand-ins for the context, buffer and requester connection services that name resolution calls,
// until their own implementations are in the library. Weak, so the real ones win where they are linked.
// They work on the resident requester's connection table, so what a test checks there stays true.
#pragma once

#include <cstdint>
#include <vector>

#include "dstypes.h"

namespace dstest {

struct PendingServices {
    int16 slotResult = 0;            // what NWDSGETCONNECTIONSLOT answers (0x8800 to test that path)
    std::vector<uint16> resourceChanges;  // connections NWDSCHANGERESOURCEONCONNECTION was called with
    int slotCalls = 0;
};

PendingServices& pendingServices();
void resetPendingServices();

// Marks a connection of the requester as not belonging to the directory.
void markNotDirectory(uint16 handle);

}  // namespace dstest
