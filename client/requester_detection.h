// Detection results shared by the initialisation and the request transport.
#pragma once

#include "dstypes.h"

namespace nwclient {

// The VLM requester's far entry, as interrupt 2Fh reported it; null when absent.
extern FarPtr vlmEntry;

// Runs detection when nothing has run it yet; false when no requester of any kind answered.
bool ensureDetected();

}  // namespace nwclient

#if DSPASS_TEST_SWITCHES
namespace nwclient {

// Back to program start: detection not run, no remembered result. Tests only.
void resetDetectionForTests();

}  // namespace nwclient
#endif
