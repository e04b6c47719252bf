// The login record a workstation's login program leaves in task data store entry 110h, and writing it
// into a station's state file.
//
// Record: uint16 total (bytes after the 8-byte header), uint16 lenA, uint16 lenB, uint16 lenC, then the
// first part (lenA), the credential (lenB) and the third part (lenC); all little-endian.
// Credential: version 1.0, two zero bytes, kind 6, a zero byte, uint32 login time, uint32 expiry,
// 4 random bytes, uint16 extra length (0), uint16 name length, then the name in UTF-16LE with its
// terminating zero character.
// First part: a 16-byte random session key; third part: 8 random bytes. Nothing here reads them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loginrecord {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kCredentialHeaderSize = 22;
inline constexpr std::size_t kFirstPartSize = 16;
inline constexpr std::size_t kThirdPartSize = 8;
inline constexpr std::size_t kMaxNameCharacters = 256;
inline constexpr uint8_t kCredentialKind = 6;
inline constexpr uint32_t kValiditySeconds = 8 * 60 * 60;
// The record must end before offset 2039, where key retrieval keeps 8 bytes of its own.
inline constexpr std::size_t kRecordLimit = 2039;

struct Parts {
    uint32_t loginTime = 0;
    uint32_t expiry = 0;
    std::array<uint8_t, 4> random{};
    std::array<uint8_t, kFirstPartSize> firstPart{};
    std::array<uint8_t, kThirdPartSize> thirdPart{};
};

// UTF-8 to UTF-16; nothing for malformed text.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

// The record for a distinguished name (typed, complete from the root); empty when the name is empty
// or longer than kMaxNameCharacters.
std::vector<uint8_t> buildLoginRecord(std::u16string_view name, const Parts& parts);

// Fresh times and random parts.
Parts freshParts();

// Replaces (or with an empty record removes) entry 110h in the station's state file; false and a
// reason when the file cannot be held or written.
bool storeLoginRecord(const std::filesystem::path& station, std::span<const uint8_t> record, std::string& error);

}  // namespace loginrecord
