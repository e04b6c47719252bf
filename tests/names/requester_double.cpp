// The requester's default name context, as a profile would state it.
#include <cstring>

#include "dscodes.h"
#include "names/doubles.h"

namespace namesdouble {
namespace {
std::string defaultContext;
int16 defaultContextCode = NWE_REQUESTER_NOT_LOADED;
bool fillsRoom = false;
uint16 lastRoom = 0;
}  // namespace

void setDefaultNameContext(const std::string& text, int16 code) {
    defaultContext = text;
    defaultContextCode = code;
}
void setDefaultNameContextFillsRoom(bool fills) { fillsRoom = fills; }
uint16 lastDefaultNameContextRoom() { return lastRoom; }

// Puts back the starting state, in which the call fails as if no requester were loaded.
void resetRequester() {
    defaultContext.clear();
    defaultContextCode = NWE_REQUESTER_NOT_LOADED;
    fillsRoom = false;
    lastRoom = 0;
}

}  // namespace namesdouble

extern "C" int16 NWGETDEFAULTNAMECONTEXT(uint16 size, char* buffer) {
    using namespace namesdouble;
    // Recorded before any return, so the size asked for can be checked even when the call fails.
    lastRoom = size;
    if (defaultContextCode != NW_SUCCESS) return defaultContextCode;
    if (fillsRoom) {
        // Fills the whole buffer and leaves no terminator, so a caller has to bound the text
        // itself.
        std::memset(buffer, 'A', size);
        return NW_SUCCESS;
    }
    // One byte is kept for the terminator: with size 4, "O=Org" becomes "O=O".
    const std::size_t n = std::min<std::size_t>(defaultContext.size(), size - 1u);
    std::memcpy(buffer, defaultContext.data(), n);
    buffer[n] = 0;
    return NW_SUCCESS;
}
