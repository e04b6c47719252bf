// The VLM modules the client calls, and where the shell's connection numbers end, written once for
// every part of the client that reaches the requester.
#pragma once

#include "dstypes.h"

namespace nwclient {

inline constexpr uint16 kModuleConnections = 0x10;      // the connection table and its items
inline constexpr uint16 kModuleTransport = 0x20;        // NCP requests by fragment lists
inline constexpr uint16 kModuleDirectoryServer = 0x30;  // the preferred directory server
// The directory module; item 1 of a connection names the module that owns it, so a directory
// connection carries this number there too.
inline constexpr uint16 kModuleDirectory = 0x32;
inline constexpr uint16 kModuleRequester = 0x40;        // answers the detection probe

// Handles 1 to 8 are connection numbers of the shell's table; above, VLM connection handles.
inline constexpr uint16 kLastShellHandle = 8;

}  // namespace nwclient
