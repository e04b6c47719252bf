// What the resident requester keeps while it is loaded, shared by the shell and the VLM modules.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/requester/connection_table.h"
#include "platform/requester/task_data_store.h"
#include "platform/requester/transport.h"
#include "platform/selectors.h"

namespace platform::requester {

class StationFile;
struct NcpOptions;

// Codes the VLM requester answers in AX.
inline constexpr uint16_t kVlmSuccess = 0x0000;
inline constexpr uint16_t kVlmInvalidConnection = 0x8801;
inline constexpr uint16_t kVlmNoFreeConnection = 0x8810;   // every slot of the table is in use
inline constexpr uint16_t kVlmNoSuchItem = 0x8813;         // item not kept, or read-only for fn 8
inline constexpr uint16_t kVlmBadBuffer = 0x8836;
inline constexpr uint16_t kVlmBufferTooSmall = 0x8837;     // the answer does not fit the size given
inline constexpr uint16_t kVlmNoSuchFunction = 0x883C;
inline constexpr uint16_t kVlmNoMatch = 0x8847;            // search: no further connection matches
inline constexpr uint16_t kVlmNoDirectoryServer = 0x8848;  // no directory connection at all
inline constexpr uint16_t kVlmNoSuchTag = 0x8850;          // task data store: no entry with that tag
inline constexpr uint16_t kVlmStoreFull = 0x8851;          // task data store: entry or store limit reached
inline constexpr uint16_t kVlmPreferredNotAttached = 0x8855;  // preferred server not attached; CX still given
inline constexpr uint16_t kVlmNcpBase = 0x8900;  // 89xx: the server's completion code xx

// Most fragments a request or reply list may have.
inline constexpr uint16_t kMaxFragments = 16;

// Connection items (module 10h, functions 7, 8 and 0Ah). Every kept item reads as 0 until set.
inline constexpr uint8_t kItemStatus = 0x00;         // kStatusAttached once the server gave a connection
inline constexpr uint8_t kItemOwner = 0x01;          // the module owning it: kOwnerDirectory or kOwnerBindery
inline constexpr uint8_t kItemAuthenticated = 0x03;  // 1 when the login authenticated it
inline constexpr uint8_t kItemLicensed = 0x04;       // 1 when it holds a licence (authenticated ones do)
inline constexpr uint8_t kItemSigning = 0x06;        // 1 when packets are signed; never here
inline constexpr uint8_t kItemBinderyLogin = 0x09;   // 1 when authenticated by a bindery login
inline constexpr uint8_t kItemDistance = 0x0A;       // route cost; the smallest marks the nearest server
inline constexpr uint8_t kItemNcpConnection = 0x0B;  // read-only: the server's NCP connection number
inline constexpr uint8_t kItemSetUp = 0x0D;          // non-zero once the directory module set it up
inline constexpr uint8_t kItemResource = 0x0E;       // the resource setting of module 32h, BX = 5
inline constexpr uint8_t kItemTransport = 0x0F;      // kTransportIpx for our connections
inline constexpr uint8_t kItemAddress = 0x11;        // read-only: the 12-byte address into ES:DI

// Items kept in Connection::items, in the order the station file stores them.
inline constexpr std::array<uint8_t, 10> kKeptItems = {kItemStatus,        kItemOwner,    kItemAuthenticated,
                                                       kItemLicensed,      kItemSigning,  kItemBinderyLogin,
                                                       kItemDistance,      kItemSetUp,    kItemResource,
                                                       kItemTransport};

inline constexpr uint16_t kStatusAttached = 0x01;
inline constexpr uint16_t kOwnerBindery = 0x31;
inline constexpr uint16_t kOwnerDirectory = 0x32;
inline constexpr uint16_t kTransportIpx = 0x21;
inline constexpr uint16_t kDefaultDistance = 1;       // a profile connection without DISTANCE
inline constexpr uint16_t kDistanceUnknown = 0xFFFE;  // a connection made by address: no route known
// A server that gave no answer: no nearest-server search picks FFFFh, and a search by address passes
// over it, so that the next connection to that address is tried afresh. It is the login's connection
// still (the profile attaches it again with the mark kept) until the server answers once more.
inline constexpr uint16_t kDistanceSilent = 0xFFFF;
inline constexpr std::size_t kServerNameSize = 48;    // 47 characters and the terminator
// Programs ask for the name context in 255 bytes: 254 characters and the terminator.
inline constexpr std::size_t kNameContextRoom = 254;

struct RequesterState {
    StationSettings settings;
    const Profile* profile = nullptr;
    ConnectionTable connections;
    TaskDataStore tds;
    std::string nameContext;      // "NAME CONTEXT", local code page, as the profile gives it
    std::string preferredServer;  // "PREFERRED SERVER", normalised; empty when none
    Transport* transport = nullptr;
    uint16_t preferredShellConnection = 0;
    // The shell's connection table as ES:SI shows it, refreshed before each EF03h answer.
    std::array<uint8_t, kShellConnections * kShellEntrySize> shellTable{};
    Mapping shellTableMapping;
    // The workstation state file, locked while we run; null when nothing persists.
    std::shared_ptr<StationFile> stationFile;
    std::vector<uint8_t> savedImage;  // what the file holds now
    uint16_t stationPort = 0;         // the host socket's port, recorded in the file
};

// Writes the connection table and the task data store back when they differ from the file.
void persistIfChanged(RequesterState& state);

// How this workstation's requests are carried: the profile's retransmission timing, and the state
// file written each time a request's numbers are taken, before the request goes out.
NcpOptions ncpOptionsFor(RequesterState& state);

// The distance the profile gives the connection in this slot, when the profile attaches that slot to
// the connection's address; nothing for a connection made by address.
std::optional<uint16_t> profileDistance(const RequesterState& state, const Connection& c);

// After a request that its server left unanswered: a connection made by address is forgotten, the
// login's own is marked silent and loses its service connection. After an answer, a silent
// connection gets its distance back.
void noteSilence(RequesterState& state, Connection& c);
void noteAnswer(RequesterState& state, Connection& c);

}  // namespace platform::requester
