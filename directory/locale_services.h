// The conversions between local text and Unicode, and the getters of their rule-table handles.
#pragma once

#include "dstypes.h"

extern "C" {
int16 NWLOCALTOUNICODE(void* handle, unicode* output, uint16 maxLen, const char* input, unicode substitute,
                       uint16* len);
int16 NWUNICODETOLOCAL(void* handle, char* output, uint16 maxLen, const unicode* input, uint16 substitute,
                       uint16* len);
int16 NWGETLOCALTOUNICODEHANDLE(void** handle);
int16 NWGETUNICODETOLOCALHANDLE(void** handle);
}
