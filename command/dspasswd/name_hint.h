// The hint for a name the directory does not have because completion doubled the name context: a full
// name typed without its leading dot ("CN=Admin.O=Org" under O=Org is read as CN=Admin.O=Org.O=Org).
#pragma once

#include "command/dspasswd/text.h"
#include "dstypes.h"

namespace dspasswd {

// When the name, read as complete, already ends with the context's name context, the hint that says so
// and shows the form that works ("; names are taken relative to O=Org; for the full name write
// .CN=Admin.O=Org"); false (and nothing written) otherwise.
bool doubledContextHint(NWDSContextHandle context, const char* typed, Text& hint);

}  // namespace dspasswd
