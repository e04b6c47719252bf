// The DOS workstation this client runs on: DOS at the bottom of interrupt 21h, and whichever resident
// programs the workstation profile loads. It starts itself the first time anything touches it.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/profile.h"

namespace platform {

// Starts the machine from the profile in $DSPASS_STATION if it is not running yet.
void ensureMachine();

const StationSettings& station();
const Profile& profile();                         // empty when there is none
const std::filesystem::path& stationDirectory();  // empty when there is none

#if DSPASS_TEST_SWITCHES
namespace testing {

// Replaces the running machine with one built from this profile text, as if it were the NET.CFG of a
// workstation directory (which may be empty: then nothing is kept between runs). Fails on a bad profile.
bool startMachine(std::string_view profileText, const std::filesystem::path& directory = {});

// Replaces the running machine with bare DOS: nothing resident.
void startBareMachine();

// Replaces the running machine with the one $DSPASS_STATION describes, as a program start builds it.
void startFromEnvironment();

// Keys the keyboard delivers next, as DOS would deliver them; with endAfter, input ends after them.
void typeKeys(std::span<const uint8_t> keys, bool endAfter = true);

}  // namespace testing
#endif
}  // namespace platform
