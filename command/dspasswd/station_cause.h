// Why no requester is loaded, when the cause is on this side: the workstation's folder is named by
// DSPASS_STATION, and a variable left unset, a folder that is not there or one without its NET.CFG all
// look to the requester like a machine with nothing loaded.
#pragma once

#include "command/dspasswd/text.h"

namespace dspasswd {

// Appends "; DSPASS_STATION is not set: ..." or the like to the refusal's detail; nothing when the
// variable names a folder with a NET.CFG (its faults are told as it is read).
void describeStationCause(Text& detail);

}  // namespace dspasswd
