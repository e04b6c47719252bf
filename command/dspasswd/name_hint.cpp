#include "command/dspasswd/name_hint.h"

#include <array>
#include <cstring>

#include "dsclient.h"

namespace dspasswd {
namespace {

using UnicodeName = std::array<unicode, NWDS_MAX_DN_CHARS + 1>;
constexpr std::size_t kTypedRoom = NWDS_MAX_DN_CHARS + 2;  // a leading dot, 256 bytes and the terminator

// The name context, complete and typed as the context reads it; false at the root.
bool canonicalContext(NWDSContextHandle context, UnicodeName& out) {
    UnicodeName own{};
    if (GETCONTEXTINUNICODE(context, own.data()) != 0 || own[0] == 0 || own[0] == '[') return false;
    std::array<unicode, NWDS_MAX_DN_CHARS + 2> complete{};
    complete[0] = '.';
    UNICPY(complete.data() + 1, own.data());
    return CANONICALIZEUNICODENAME(context, complete.data(), out.data()) == 0;
}

// Whether the name's last RDNs are the context's, on an RDN boundary (or the name is the context).
bool endsWith(const UnicodeName& name, const UnicodeName& tail) {
    const int16 n = UNILEN(name.data());
    const int16 t = UNILEN(tail.data());
    if (t == 0 || n < t) return false;
    const int16 at = static_cast<int16>(n - t);
    if (at > 0 && (name[at - 1] != '.' || (at > 1 && name[at - 2] == '\\'))) return false;
    return UNIICMP(name.data() + at, tail.data()) == 0;
}

}  // namespace

bool doubledContextHint(NWDSContextHandle context, const char* typed, Text& hint) {
    const std::size_t length = std::strlen(typed);
    // A leading dot, trailing dots or a special name already say how the name is meant.
    if (length == 0 || length + 2 > kTypedRoom || typed[0] == '.' || typed[0] == '[' || typed[length - 1] == '.')
        return false;
    UnicodeName contextName{};
    if (!canonicalContext(context, contextName)) return false;
    std::array<char, kTypedRoom> complete{};
    complete[0] = '.';
    std::memcpy(complete.data() + 1, typed, length + 1);
    UnicodeName asComplete{};
    if (GETCANONICALIZEDNAME(context, complete.data(), asComplete.data()) != 0 || !endsWith(asComplete, contextName))
        return false;
    std::array<char, NWDS_MAX_DN_CHARS + 1> shown{};
    if (NWDSGETCONTEXT(context, CTX_KEY_NAME_CONTEXT, shown.data()) != 0) return false;
    hint << "; names are taken relative to " << shown.data() << "; for the full name write " << complete.data();
    return true;
}

}  // namespace dspasswd
