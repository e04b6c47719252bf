// Why no requester is loaded when DSPASS_STATION is not set at all: to the requester that is a machine
// with nothing loaded, which is true, but the user needs to hear which variable names the workstation.
// (A directory that the variable names and that is no workstation is the workstation's own notice.)
#pragma once

#include "command/dspasswd/text.h"

namespace dspasswd {

// Appends "; DSPASS_STATION is not set: ..." to the refusal's detail when it is unset or empty.
void describeStationCause(Text& detail);

}  // namespace dspasswd
