// The toolkit's error record: each failure notes its status, a diagnostic number and the routine's name.
#pragma once

#include "ds_auth.h"

namespace toolkit {

// Records the failure and returns its status, so a check reads `return fail(TK_BAD_KEY_FORMAT, 38, "KEYFORMAT")`.
int16 fail(int16 status, int16 diagnostic, const char* name);

}  // namespace toolkit
