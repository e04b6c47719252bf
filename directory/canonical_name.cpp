// Canonical names: a partial name completed against the context's name context and fully typed.
#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "directory/far_block.h"
#include "directory/locale_services.h"
#include "directory/name_parts.h"

namespace {

// Stands in for a name made of dots alone, so that the parser yields one RDN to hang the context
// on; completeName leaves it out of the result.
constexpr unicode placeholderRdn[] = {'X', 0};
constexpr long kConvertedRoom = 258;  // converted input: 257 characters and the terminator
// The conversion gets one unit more than the room, so that filling it shows a name that was cut.
constexpr long kConversionProbe = kConvertedRoom + 1;
constexpr long kOutputRoom = NWDS_MAX_DN_CHARS + 1;

// The name's own RDN list, and the context's RDNs hung on its end for the length of one call.
struct NameList {
    RdnList list{};
    // The name's own last node while context RDNs hang on it; null when nothing was appended.
    RdnNode* appendedAt = nullptr;

    ~NameList() {
        // Must come before the free, which would otherwise run on into the context's nodes and
        // leave the context with a broken name.
        if (appendedAt != nullptr) appendedAt->nextRdn = nullptr;  // the context keeps its own nodes
        NDSFREERDNLIST(&list);
    }
    void append(RdnNode* last, RdnNode* contextRdns) {
        if (last == nullptr) return;
        last->nextRdn = contextRdns;
        appendedAt = last;
    }
};

struct DotForm {
    const unicode* name;  // inside the work string, trailing dots cut off
    bool leading;
    int trailing;
    bool onlyDots;
};

// Reads the leading and trailing dots of a name and cuts them off; work is the name's copy.
DotForm readDots(unicode* work, long length) {
    DotForm f{work, false, 0, false};
    long start = 0;
    if (work[0] == '.') {
        f.leading = true;
        start = 1;
    }
    long i = length - 1;
    while (i >= start && work[i] == '.') {
        // A name ending in A\. therefore has no trailing dot, while A.. has two.
        if (i > 0 && work[i - 1] == '\\') break;  // an escaped dot ends the last value
        ++f.trailing;
        --i;
    }
    // At most this rewrites the terminator, when there was nothing to cut.
    work[i + 1] = 0;
    f.name = work + start;
    // The first dot was taken as a leading one, so it is added back to the trailing count: three
    // dots give 2 + 1 = 3, and a single dot gives 0 + 1 = 1. Clearing leading keeps the caller
    // from refusing the name for dots at both ends.
    if (f.leading && f.trailing == length - 1) {
        f.onlyDots = true;
        f.leading = false;
        f.trailing += 1;
        f.name = placeholderRdn;
    }
    return f;
}

int16 pairAndInherit(RdnNode* nameRdn, RdnNode* contextRdn, int pairs) {
    for (int k = 0; k < pairs && nameRdn != nullptr && contextRdn != nullptr; ++k) {
        const int16 code = InheritRdnTypes(&nameRdn, &contextRdn);
        if (code != NW_SUCCESS) return code;
        nameRdn = nameRdn->nextRdn;
        contextRdn = contextRdn->nextRdn;
    }
    return NW_SUCCESS;
}

// Types count RDNs beginning at from; remaining is the level of the first of them in the finished
// name, counted from the top. The rule gets copies by address, so nothing it does to them reaches
// the caller.
int16 applyDefaults(RdnNode* from, int count, int remaining) {
    if (count <= 0) return NW_SUCCESS;
    int16 left = static_cast<int16>(remaining);
    RdnNode* cursor = from;
    return NDSAPPLYDEFAULTRULE(&left, &cursor, static_cast<int16>(count));
}

RdnNode* lastRdn(RdnNode* first) {
    while (first != nullptr && first->nextRdn != nullptr) first = first->nextRdn;
    return first;
}

// Completes and types the parsed name in place; result is the first RDN to write.
int16 completeName(NameList& name, const DotForm& dots, const RdnList& context, bool typeless,
                   RdnNode** result) {
    const int n = name.list.count;
    const int c = context.count;
    RdnNode* first = name.list.first;
    int total = n;
    *result = first;
    int16 code = NW_SUCCESS;

    // With the context at the root the name is already whole, so it only needs default types.
    if (contextAtRoot(context) && !dots.onlyDots) {
        if (!typeless) code = applyDefaults(first, n, n);
    } else if (dots.leading) {
        // A leading dot means a complete name: nothing is appended and the context only lends
        // types, level by level from the top. With n = 3 and c = 2 the first RDN takes a default
        // and the other two are paired; with n = 2 and c = 3 pairing starts at the context's index
        // 1.
        if (!typeless) {
            const int paired = n > c ? c : n;
            if (n > c) code = applyDefaults(first, n - c, n);
            RdnNode* nameRdn = rdnAt(first, n > c ? n - c : 0);
            RdnNode* contextRdn = rdnAt(context.first, n < c ? c - n : 0);
            if (code == NW_SUCCESS) code = pairAndInherit(nameRdn, contextRdn, paired);
            if (code == NW_SUCCESS) code = applyDefaults(first, paired, paired);
        }
    } else if (dots.trailing > 0) {
        // Each trailing dot removes one RDN from the start of the context. In the context OU=D.O=C
        // the name A.B with one dot gives A a default type at level 3, lets B inherit OU from the
        // removed D, and appends O=C, for a total of 2 + 2 - 1 = 3.
        const int t = dots.trailing;
        if (t > c) return DSE_NAME_TOO_MANY_DOTS;
        if (!typeless) {
            if (n > t) code = applyDefaults(first, n - t, n + c - t);
            RdnNode* nameRdn = rdnAt(first, n > t ? n - t : 0);
            // With fewer name RDNs than dots, the pairing skips context RDNs that have no
            // counterpart: one RDN with two dots pairs with the context's index 1, which is at its
            // level in the finished name.
            RdnNode* contextRdn = rdnAt(context.first, n < t ? t - n : 0);
            if (code == NW_SUCCESS) code = pairAndInherit(nameRdn, contextRdn, t);
        }
        name.append(lastRdn(first), rdnAt(context.first, t));
        total = n + c - t;
        // The placeholder has served its purpose and is not counted: one dot in OU=D.O=C leaves
        // O=C, total 1.
        if (dots.onlyDots) {
            *result = first->nextRdn;
            total -= 1;
        }
    } else {
        // Without dots the whole context follows, so the levels start at n + c.
        if (!typeless) code = applyDefaults(first, n, n + c);
        name.append(lastRdn(first), context.first);
        total = n + c;
    }
    // A context RDN may have no type to lend, so the whole result gets a last pass for what is
    // still untyped.
    if (code == NW_SUCCESS && !typeless) code = applyDefaults(*result, total, total);
    return code;
}

bool writeAva(NameWriter& out, const RdnNode* ava) {
    if (hasType(ava) && !(out.put(ava->type, ava->typeLength) && out.put(valueDelimStr, 1))) return false;
    return out.put(ava->value, ava->valueLength);
}

// Must count exactly what writeAva writes, as the room is checked with it beforehand: CN=Admin is
// 2 + 1 + 5 = 8.
long avaLength(const RdnNode* ava) {
    return (hasType(ava) ? ava->typeLength + 1L : 0L) + (ava->valueLength > 0 ? ava->valueLength : 0);
}

}  // namespace

// Fills in missing types only; a type the name gives itself stays. The type pointer is shared with
// the context, not copied, so the name's list must not be used after the context's nodes are gone.
int16 InheritRdnTypes(RdnNode** nameRdn, RdnNode** contextRdn) {
    RdnNode* n = *nameRdn;
    const RdnNode* c = *contextRdn;
    if (!hasType(n)) {
        n->type = c->type;
        n->typeLength = c->typeLength;
    }
    // AVAs are paired by position, so an RDN of one AVA cannot take types from one of several, or
    // the reverse.
    if ((n->nextAva == nullptr) != (c->nextAva == nullptr)) return DSE_NAME_TYPE_UNKNOWN;
    // Going on while either chain has a node lets the check inside catch unequal lengths, before
    // the step that would follow a null pointer.
    for (RdnNode *na = n->nextAva, *ca = c->nextAva; na != nullptr || ca != nullptr;
         na = na->nextAva, ca = ca->nextAva) {
        if (na == nullptr || ca == nullptr) return DSE_NAME_TYPE_UNKNOWN;
        if (!hasType(na)) {
            if (!hasType(ca)) return DSE_NAME_TYPE_UNKNOWN;
            na->type = ca->type;
            na->typeLength = ca->typeLength;
        }
    }
    return NW_SUCCESS;
}

int16 BuildNameFromRdnList(RdnNode* first, unicode* destination) {
    // Country values are checked in a pass of their own, so a refusal leaves the destination
    // untouched: C=US passes, C=USA does not. An RDN node is also its own first AVA, which is why
    // the inner loop starts at it.
    for (const RdnNode* rdn = first; rdn != nullptr; rdn = rdn->nextRdn) {
        for (const RdnNode* ava = rdn; ava != nullptr; ava = ava->nextAva) {
            if (ava->typeLength == 1 && (ava->type[0] == 'C' || ava->type[0] == 'c') && ava->valueLength > 2) {
                return DSE_NAME_COUNTRY_TOO_LONG;
            }
        }
    }
    NameWriter out(destination);
    for (const RdnNode* rdn = first; rdn != nullptr; rdn = rdn->nextRdn) {
        if (rdn != first && !out.put(rdnDelimStr, 1)) return DSE_DN_TOO_LONG;
        // Each AVA is checked whole before any of it is written.
        if (!out.fits(avaLength(rdn)) || !writeAva(out, rdn)) return DSE_DN_TOO_LONG;
        for (const RdnNode* ava = rdn->nextAva; ava != nullptr; ava = ava->nextAva) {
            // The 1 is the delimiter in front of the AVA.
            if (!out.fits(1 + avaLength(ava)) || !out.put(dvDelimStr, 1) || !writeAva(out, ava)) {
                return DSE_DN_TOO_LONG;
            }
        }
    }
    // No RDN left, as when dots removed the whole context, means the root, which is written by
    // name.
    if (out.length() == 0) out.put(uniDSRootName, 6);
    return NW_SUCCESS;
}

extern "C" {

int16 CANONICALIZEUNICODENAME(NWDSContextHandle context, const unicode* source, unicode* destination) {
    if (source == nullptr || destination == nullptr) return DSE_NULL_POINTER;
    if (source[0] == '[') return copyBoundedName(destination, source);
    // An empty name stands for the name context itself.
    if (source[0] == 0) return GETCONTEXTINUNICODE(context, destination);

    long length = 0;
    while (source[length] != 0) ++length;
    FarBlock work((length + 1) * sizeof(unicode));
    if (!work.ok()) return DSE_NO_MEMORY;
    unicode* text = work.as<unicode>();
    // readDots cuts the text in place, which the caller's constant source does not allow; the copy
    // includes the terminator.
    for (long i = 0; i <= length; ++i) text[i] = source[i];

    const DotForm dots = readDots(text, length);
    if (dots.leading && dots.trailing > 0) return DSE_NAME_DOTS_BOTH_ENDS;

    // Declared after work, so the list is freed before the text it was parsed from.
    NameList name;
    int16 code = NDSCREATERDNLIST(dots.name, &name.list);
    if (code != NW_SUCCESS) return code;
    RdnList contextList{};
    uint32 flags = 0;
    code = contextNameList(context, &contextList);
    if (code == NW_SUCCESS) code = NWDSGETCONTEXT(context, CTX_KEY_FLAGS, &flags);
    if (code != NW_SUCCESS) return code;

    RdnNode* result = nullptr;
    code = completeName(name, dots, contextList, (flags & CTX_FLAG_TYPELESS) != 0, &result);
    if (code != NW_SUCCESS) return code;
    return BuildNameFromRdnList(result, destination);
}

int16 GETCANONICALIZEDNAME(NWDSContextHandle context, const void* name, unicode* out) {
    if (name == nullptr || out == nullptr) return DSE_NULL_POINTER;
    uint32 flags = 0;
    int16 code = NWDSGETCONTEXT(context, CTX_KEY_FLAGS, &flags);
    if (code != NW_SUCCESS) return code;

    // One block serves both areas: the converted input first, the canonical name behind it. The
    // result reaches out only through the last call, so an earlier failure leaves out unchanged.
    FarBlock areas((kConversionProbe + kOutputRoom) * sizeof(unicode));
    if (!areas.ok()) return DSE_NO_MEMORY;
    unicode* converted = areas.as<unicode>();
    unicode* canonical = converted + kConversionProbe;

    // The name is unicode unless the context's local-strings flag is set, in which case it is char
    // and gets converted first. The output is unicode either way.
    const unicode* uniName = static_cast<const unicode*>(name);
    if ((flags & CTX_FLAG_LOCAL_STRINGS) != 0) {
        void* handle = nullptr;
        uint16 len = 0;
        code = NWGETLOCALTOUNICODEHANDLE(&handle);
        if (code == NW_SUCCESS) {
            code = NWLOCALTOUNICODE(handle, converted, kConversionProbe, static_cast<const char*>(name), 0, &len);
        }
        if (code != NW_SUCCESS) return code;
        // A name that does not fit is refused, never completed from the part that did.
        if (len > kConvertedRoom) return DSE_DN_TOO_LONG;
        uniName = converted;
    }
    const unicode* result = uniName;
    if ((flags & CTX_FLAG_CANONICALIZE) != 0) {
        code = CANONICALIZEUNICODENAME(context, uniName, canonical);
        if (code != NW_SUCCESS) return code;
        result = canonical;
    }
    // A name passed through unchanged can be longer than the caller's room.
    return copyBoundedName(out, result);
}

}  // extern "C"
