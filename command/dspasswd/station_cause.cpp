/*
 * Reads the environment at each call; an empty variable counts as unset, and otherwise the detail
 * stays unchanged.
 */
#include "command/dspasswd/station_cause.h"

#include <cstdlib>

namespace dspasswd {

void describeStationCause(Text& detail) {
    const char* folder = std::getenv("DSPASS_STATION");
    if (folder == nullptr || *folder == '\0')
        detail << "; DSPASS_STATION is not set: it names the workstation's directory, the one with its NET.CFG";
}

}  // namespace dspasswd
