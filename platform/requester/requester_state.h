// What the resident requester keeps while it is loaded, shared by the shell and the VLM modules.
#pragma once

#include <array>
#include <cstdint>

#include "platform/profile.h"
#include "platform/requester/connection_table.h"
#include "platform/requester/transport.h"
#include "platform/selectors.h"

namespace platform::requester {

// Codes the VLM requester answers in AX.
inline constexpr uint16_t kVlmSuccess = 0x0000;
inline constexpr uint16_t kVlmInvalidConnection = 0x8801;
inline constexpr uint16_t kVlmBadBuffer = 0x8836;
inline constexpr uint16_t kVlmNoSuchFunction = 0x883C;
inline constexpr uint16_t kVlmNcpBase = 0x8900;  // 89xx: the server's completion code xx

// Most fragments a request or reply list may have.
inline constexpr uint16_t kMaxFragments = 16;

struct RequesterState {
    StationSettings settings;
    const Profile* profile = nullptr;
    ConnectionTable connections;
    Transport* transport = nullptr;
    uint16_t preferredShellConnection = 0;
    // The shell's connection table as ES:SI shows it, refreshed before each EF03h answer.
    std::array<uint8_t, kShellConnections * kShellEntrySize> shellTable{};
    Mapping shellTableMapping;
};

}  // namespace platform::requester
