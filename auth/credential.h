// The credential a login leaves in the login record: a toolbox blob of kind 6 carrying the user's name.
#pragma once

#include <cstddef>

#include "dstypes.h"

namespace nwauth {

inline constexpr uint16 kCredentialHeaderSize = 22;

// True when the credential's header and its whole name item lie inside the `room` bytes that follow its
// start, and the item holds a zero character (on a whole unit from its start) that ends the name. The
// name is read only after this holds.
bool credentialNameInside(const uint8* credential, std::size_t room);

}  // namespace nwauth
