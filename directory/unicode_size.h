// The byte size of a Unicode string with its terminator, as the encoders write it.
#pragma once

#include "dstypes.h"

#if __has_include("ds_unicode.h")
#include "ds_unicode.h"
#endif

namespace nwds {

#if __has_include("ds_unicode.h")
inline uint32 unicodeSize(const unicode* s) { return static_cast<uint16>(UNISIZE(s)); }
#else
// Until the string library is in: the same (length + 1) * 2.
inline uint32 unicodeSize(const unicode* s) {
    uint32 n = 0;
    while (s[n] != 0) ++n;
    return (n + 1) * 2;
}
#endif

}  // namespace nwds
