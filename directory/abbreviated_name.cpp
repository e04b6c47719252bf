// Names handed back to the program: made relative to the name context and stripped of the types that
// canonicalisation would give back by itself.
#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "directory/locale_services.h"
#include "directory/name_parts.h"
#include "locale/unicode_strings.h"

namespace {

constexpr long kWorkRoom = 260;

// Frees the parsed name on every way out. The list starts empty, so the destructor also has a
// defined list to release when parsing fails. The context's list is held without such an owner,
// because its nodes belong to the context.
struct ParsedName {
    RdnList list{};
    ~ParsedName() { NDSFREERDNLIST(&list); }
};

// An empty value marks an RDN that blankSharedRdns left out. Its node stays linked, so the count
// and the positions that later steps work with still hold.
bool blanked(const RdnNode* rdn) { return rdn->valueLength == 0; }

// Two missing types count as equal. The lengths are compared first, so the text comparison runs
// over one length valid for both.
bool typesEqual(const RdnNode* a, const RdnNode* b) {
    return a->typeLength == b->typeLength && (a->typeLength == 0 || UNINICMP(a->type, b->type, a->typeLength) == 0);
}

// Types decide only when both sides have one: a bare Sales matches OU=Sales, but O=Sales does not.
bool sameRdnStart(const RdnNode* name, const RdnNode* context) {
    if (name->valueLength != context->valueLength) return false;
    if (hasType(name) && hasType(context) && !typesEqual(name, context)) return false;
    return SameCIString(name->valueLength, name->value, context->valueLength, context->value) == 1;
}

// Leaves out the name's RDNs that it shares with the name context, from the top; returns the dots
// that then stand for the context RDNs not shared.
int blankSharedRdns(const RdnList& name, const RdnList& context) {
    const int n = name.count;
    const int c = context.count;
    // Starts as if nothing were shared, one dot for each context RDN, and loses one per match.
    // With the context OU=D.O=C, the name CN=A.OU=B.O=C matches at O=C only, so one dot remains
    // and the result is CN=A.OU=B and a dot.
    int dots = c;
    // k counts levels from the top. The bound n - 1 keeps the name's first RDN even when the name
    // equals the context: OU=D.O=C in that same context becomes OU=D and one dot, not an empty
    // name.
    for (int k = 0; k < n - 1 && k < c; ++k) {
        RdnNode* nameRdn = rdnAt(name.first, n - 1 - k);
        const RdnNode* contextRdn = rdnAt(context.first, c - 1 - k);
        if (nameRdn == nullptr || contextRdn == nullptr || !sameRdnStart(nameRdn, contextRdn)) break;
        nameRdn->typeLength = 0;
        nameRdn->valueLength = 0;
        --dots;
    }
    return dots;
}

void dropDefaultTypes(const RdnList& name, int howMany) {
    const int n = name.count;
    RdnNode* rdn = name.first;
    // The last argument is the level counted from the top: in a name of four RDNs the first is
    // level 4 and the last is level 1. Only the first howMany RDNs are touched.
    for (int i = 0; i < howMany && rdn != nullptr; ++i, rdn = rdn->nextRdn) DropDefaultType(rdn, n, n - i);
}

bool beginsWithCN(const RdnNode* rdn) {
    static constexpr unicode cn[] = {'C', 'N', 0};
    return rdn->typeLength >= 2 && UNINICMP(rdn->type, cn, 2) == 0;
}

// Drops the types that the name context's RDN at the same level would give back.
void DropContextTypes(const RdnList& name, const RdnList& context) {
    const int n = name.count;
    const int c = context.count;
    // Both lists are entered so that they end together at the top. With three name RDNs and two in
    // the context, the name starts at index 1 and the context at 0; with one and three, the name
    // starts at 0 and the context at 2.
    const int pairs = n > c ? c : n;
    RdnNode* nameRdn = rdnAt(name.first, n - pairs);
    const RdnNode* contextRdn = rdnAt(context.first, c - pairs);
    for (int k = 0; k < pairs && nameRdn != nullptr && contextRdn != nullptr;
         ++k, nameRdn = nameRdn->nextRdn, contextRdn = contextRdn->nextRdn) {
        // An RDN of several AVAs keeps its types, and so does one whose type differs in length
        // from the context's.
        if (nameRdn->nextAva != nullptr || nameRdn->typeLength != contextRdn->typeLength) continue;
        // The equal length still applies to CN: it is dropped beside a two-letter type such as OU,
        // but kept beside O.
        if (typesEqual(nameRdn, contextRdn) || beginsWithCN(nameRdn)) nameRdn->typeLength = 0;
    }
}

bool writeAva(NameWriter& out, const RdnNode* ava) {
    if (ava->typeLength > 0 && !(out.put(ava->type, ava->typeLength) && out.put(valueDelimStr, 1))) return false;
    return out.put(ava->value, ava->valueLength);
}

// The RDNs up to the first blanked one, then the dots. Names that would not fit the room are refused.
int16 BuildAbbreviatedName(const RdnList& name, int dots, unicode* destination) {
    NameWriter out(destination);
    // Blanked RDNs form an unbroken run at the top, so stopping at the first one loses nothing
    // that should be written.
    for (const RdnNode* rdn = name.first; rdn != nullptr && !blanked(rdn); rdn = rdn->nextRdn) {
        if (!writeAva(out, rdn)) return DSE_DN_TOO_LONG;
        for (const RdnNode* ava = rdn->nextAva; ava != nullptr; ava = ava->nextAva) {
            if (!out.put(dvDelimStr, 1) || !writeAva(out, ava)) return DSE_DN_TOO_LONG;
        }
        // No delimiter goes before a blanked RDN, since the dots written below are the only ones
        // that may follow the last RDN; an extra one would drop one more context RDN when the name
        // is completed again.
        if (rdn->nextRdn != nullptr && !blanked(rdn->nextRdn) && !out.put(rdnDelimStr, 1)) return DSE_DN_TOO_LONG;
    }
    for (int i = 0; i < dots; ++i) {
        if (!out.put(rdnDelimStr, 1)) return DSE_DN_TOO_LONG;
    }
    return NW_SUCCESS;
}

// Flags may be null for a caller that does not need them. The list filled in must not be freed by
// the caller.
int16 readContext(NWDSContextHandle context, RdnList* contextList, uint32* flags) {
    int16 code = contextNameList(context, contextList);
    if (code == NW_SUCCESS && flags != nullptr) code = NWDSGETCONTEXT(context, CTX_KEY_FLAGS, flags);
    return code;
}

}  // namespace

// Equality without regard to case, to spaces at either end, or to how many spaces stand between
// words: "Sales  Dept " equals "sales dept". A value of nothing but spaces equals an empty one.
int16 SameCIString(int16 length1, const unicode* value1, int16 length2, const unicode* value2) {
    int e1 = length1;
    int e2 = length2;
    while (e1 > 0 && IsSpace(value1[e1 - 1])) --e1;
    while (e2 > 0 && IsSpace(value2[e2 - 1])) --e2;
    int i = 0;
    int j = 0;
    while (i < e1 && IsSpace(value1[i])) ++i;
    while (j < e2 && IsSpace(value2[j])) ++j;
    while (i < e1 && j < e2) {
        if (IsSpace(value1[i])) {
            // A run of spaces must meet a run in the other value; both are then skipped whole,
            // whatever their lengths. The opposite case, a space in value2 alone, fails in the
            // character comparison below.
            if (!IsSpace(value2[j])) return 0;
            while (i < e1 && IsSpace(value1[i])) ++i;
            while (j < e2 && IsSpace(value2[j])) ++j;
        } else {
            if (UniMonoChar(value1[i]) != UniMonoChar(value2[j])) return 0;
            ++i;
            ++j;
        }
    }
    // Both values must be used up, so Sales does not equal Sales Dept.
    return (i == e1 && j == e2) ? 1 : 0;
}

extern "C" {

int16 ABBREVIATEUNICODENAME(NWDSContextHandle context, const unicode* source, unicode* destination) {
    if (source == nullptr || destination == nullptr) return DSE_NULL_POINTER;
    // A bracketed name such as [Root] is not made of RDNs and is copied as it stands.
    if (source[0] == '[') return copyBoundedName(destination, source);
    ParsedName name;
    int16 code = NDSCREATERDNLIST(source, &name.list);
    if (code != NW_SUCCESS) return code;
    RdnList contextList{};
    uint32 flags = 0;
    code = readContext(context, &contextList, &flags);
    if (code != NW_SUCCESS) return code;
    const bool typeless = (flags & CTX_FLAG_TYPELESS) != 0;
    const int n = name.list.count;
    const int c = contextList.count;

    if (contextAtRoot(contextList)) {
        if (typeless) dropDefaultTypes(name.list, n);
        return BuildAbbreviatedName(name.list, 0, destination);
    }
    // Has to come before any type is dropped, because it compares types: OU=Sales already stripped
    // to Sales would match the context's O=Sales and be left out wrongly.
    const int dots = blankSharedRdns(name.list, contextList);
    if (typeless) {
        // RDNs below the depth of the context have no partner there and follow the default rule;
        // the others are compared with the context. With n = 4 and c = 2 the first two go here and
        // the last two to DropContextTypes.
        if (n > c) dropDefaultTypes(name.list, n - c);
        DropContextTypes(name.list, contextList);
    }
    return BuildAbbreviatedName(name.list, dots, destination);
}

// Keeps every RDN and adds no dots; only types go. It does so whatever the context's typeless flag
// says, so the caller decides whether types are wanted.
int16 REMOVETYPESWITHOUTABBREV(NWDSContextHandle context, const unicode* source, unicode* destination) {
    if (source == nullptr || destination == nullptr) return DSE_NULL_POINTER;
    if (source[0] == '[') return copyBoundedName(destination, source);
    ParsedName name;
    int16 code = NDSCREATERDNLIST(source, &name.list);
    if (code != NW_SUCCESS) return code;
    RdnList contextList{};
    code = readContext(context, &contextList, nullptr);
    if (code != NW_SUCCESS) return code;
    const int n = name.list.count;
    const int c = contextList.count;

    if (contextAtRoot(contextList)) {
        dropDefaultTypes(name.list, n);
    } else {
        // Works down from the top and stops at the first level whose types differ; levels below it
        // that the context also has keep their types.
        for (int k = 0; k < n && k < c; ++k) {
            RdnNode* nameRdn = rdnAt(name.list.first, n - 1 - k);
            const RdnNode* contextRdn = rdnAt(contextList.first, c - 1 - k);
            if (nameRdn == nullptr || contextRdn == nullptr || !typesEqual(nameRdn, contextRdn)) break;
            // Only a single-AVA RDN loses its type: a typeless AVA beside typed ones does not parse.
            if (nameRdn->nextAva == nullptr) nameRdn->typeLength = 0;
        }
        if (n > c) dropDefaultTypes(name.list, n - c);
    }
    return BuildAbbreviatedName(name.list, 0, destination);
}

// The canonicalize flag takes precedence over the typeless one, and ABBREVIATEUNICODENAME then
// reads the typeless flag from the context, not from this argument. The local-strings flag decides
// what out points to: char when set, unicode otherwise.
int16 GETABBREVIATEDANDTYPELESSNAME(NWDSContextHandle context, uint32 flags, const unicode* name, void* out) {
    if (name == nullptr || out == nullptr) return DSE_NULL_POINTER;
    unicode work[kWorkRoom];
    int16 code = NW_SUCCESS;
    if ((flags & CTX_FLAG_CANONICALIZE) != 0) code = ABBREVIATEUNICODENAME(context, name, work);
    else if ((flags & CTX_FLAG_TYPELESS) != 0) code = REMOVETYPESWITHOUTABBREV(context, name, work);
    else code = copyBoundedName(work, name);
    if (code != NW_SUCCESS) return code;

    if ((flags & CTX_FLAG_LOCAL_STRINGS) != 0) {
        void* handle = nullptr;
        uint16 len = 0;
        code = NWGETUNICODETOLOCALHANDLE(&handle);
        if (code != NW_SUCCESS) return code;
        // The conversion is told that out has room for NWDS_MAX_DN_CHARS + 1, so a caller must
        // provide that much even for a short name.
        return NWUNICODETOLOCAL(handle, static_cast<char*>(out), NWDS_MAX_DN_CHARS + 1, work, 0, &len);
    }
    UNICPY(static_cast<unicode*>(out), work);
    return NW_SUCCESS;
}

}  // extern "C"
