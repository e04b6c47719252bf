// Detection results shared by the initialisation and the request transport.
#pragma once

#include "dstypes.h"

namespace nwclient {

// The VLM requester's far entry, as interrupt 2Fh reported it; null when absent.
extern FarPtr vlmEntry;

// Runs detection when nothing has run it yet; false when no requester of any kind answered.
bool ensureDetected();

// The far call to the VLM entry itself, as NWVLMREQUEST makes it once detection has run: detection's
// own probe goes this way, so that it never starts detection again, whatever the order of its steps.
int16 callVlmEntry(uint16 caller, uint16 module, uint16 function, NWRegisterBlock* block, uint16 flags);

}  // namespace nwclient

#if DSPASS_TEST_SWITCHES
namespace nwclient {

// Back to program start: detection not run, no remembered result. Tests only.
void resetDetectionForTests();

}  // namespace nwclient
#endif
