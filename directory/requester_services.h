// The requester's connection service that context creation asks for the default name context.
#pragma once

#include "dstypes.h"

extern "C" int16 NWGETDEFAULTNAMECONTEXT(uint16 size, char* buffer);
