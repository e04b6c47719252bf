// DOS paths on the host: drive C: is the host's root, components are separated by backslashes and
// file names match without regard to case, as on DOS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dstypes.h"

namespace platform::dos {

inline constexpr char kHostDrive = 'C';
inline constexpr uint8_t kHostDriveNumber = 2;  // 0 is A:
inline constexpr std::size_t kMaxDosPath = 128;

// C:\ followed by the host path's components, e.g. /work/bin -> C:\work\bin.
std::string dosPathOf(const std::filesystem::path& host);

// A host PATH list (colon-separated) in DOS form (semicolons, DOS paths); empty entries are dropped.
std::string dosPathList(std::string_view hostList);

struct HostPath {
    std::filesystem::path path;  // meaningful when error is 0
    uint16 error = 0;            // DOS error: path or file not found, invalid drive
};

// Resolves a DOS path (absolute, or relative to the current directory) to the host file it names,
// matching each component without regard to case.
HostPath resolveDosPath(std::string_view dosPath);

// The zero-terminated text at p, at most max bytes before the zero; nothing when unreachable or longer.
std::optional<std::string> readDosText(FarPtr p, std::size_t max);

}  // namespace platform::dos
