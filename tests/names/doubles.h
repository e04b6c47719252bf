// Stand-ins for the requester's default name context and for the locale layer's conversions, until
// the real ones are linked into the client. Each lives in one file so it can be dropped whole.
#pragma once

#include <string>

#include "dstypes.h"

namespace namesdouble {

// Both stand-ins back to their start: no default name context (the call answers 0x88FF), tables loaded.
void resetRequester();
void resetLocale();
inline void reset() {
    resetRequester();
    resetLocale();
}

// What the requester answers when asked for the default name context.
void setDefaultNameContext(const std::string& text, int16 code = 0);
// The requester fills its whole room and leaves no terminator.
void setDefaultNameContextFillsRoom(bool fills);
uint16 lastDefaultNameContextRoom();

// While unloaded, every handle getter answers RULE_TABLE_INVALID_HANDLE and gives a null handle.
void setTablesLoaded(bool loaded);

}  // namespace namesdouble
