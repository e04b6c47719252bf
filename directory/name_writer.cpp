// Writing names into the caller's 257-character room, and the root test both directions share.
#include "ds_unicode.h"
#include "dscodes.h"
#include "directory/name_parts.h"

// Builds and copies names under a fixed length limit, and tells whether a context list means the
// root. An append is all or nothing: text that does not fit leaves the buffer as it was.
bool NameWriter::put(const unicode* text, long count) {
    if (count <= 0) return true;
    if (!fits(count)) return false;
    for (long i = 0; i < count; ++i) out_[length_ + i] = text[i];
    length_ += count;
    out_[length_] = 0;
    return true;
}

int16 copyBoundedName(unicode* destination, const unicode* source) {
    long length = 0;
    while (source[length] != 0) {
        // Measured before copying, so a refused name leaves destination untouched.
        if (++length > NWDS_MAX_DN_CHARS) return DSE_DN_TOO_LONG;
    }
    for (long i = 0; i <= length; ++i) destination[i] = source[i];
    return NW_SUCCESS;
}

bool contextAtRoot(const RdnList& contextList) {
    if (contextList.count == 0 || contextList.first == nullptr) return true;
    // Only the first RDN is compared.
    return UNIICMP(contextList.first->value, uniDSRootName) == 0;
}
