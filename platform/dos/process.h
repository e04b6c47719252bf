// The program segment prefix and its environment block: built from the host's environment at
// start-up, with PATH in DOS form and the program's own path after the block.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace platform::dos {

inline constexpr std::size_t kEnvironmentLimit = 32 * 1024;  // DOS's largest environment
inline constexpr std::size_t kPspEnvironmentWord = 0x2C;

}  // namespace platform::dos

#if DSPASS_TEST_SWITCHES
namespace platform::testing {

// The running program's path as DOS would report it (gtest programs are not the command).
void setProgramPath(const std::filesystem::path& hostPath);

// Replaces the running DOS's environment with these "NAME=value" strings, taken as they are.
void setEnvironment(std::span<const std::string> variables);

}  // namespace platform::testing
#endif
