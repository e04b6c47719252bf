// Canonicalisation and abbreviation over arbitrary names and name contexts. Every call must return
// a code, stay inside its 257-character room and give back every block; and a typed canonical name
// of single-AVA RDNs, abbreviated against a typed context, must canonicalise back to itself.
//
// Input: one option byte (bit 0 typeless context, bits 4-7 an allocation to fail), then the name
// context, a newline, and the name. Bytes are Latin-1 characters, and code page 437 bytes for the
// local forms; a zero byte stands for U+4E00, which code page 437 cannot hold (it comes out as the
// table's default character). The workstation is bare DOS with the built tables of country 1 and
// code page 437 loaded: no requester, so new contexts start at the root.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "directory/name_parts.h"
#include "ds_directory.h"
#include "ds_unicode.h"
#include "ds_locale.h"
#include "dscodes.h"
#include "platform/dos/process.h"
#include "platform/far_heap.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kRoom = NWDS_MAX_DN_CHARS + 1;

void require(bool condition) {
    if (!condition) std::abort();
}

// Loaded once and kept for the whole run, as the command keeps them for its whole run.
bool loadTables() {
    platform::testing::startBareMachine();
    platform::testing::setProgramPath(std::filesystem::path(DSPASS_NLS_DIR).parent_path() / "dspass");
    require(NWInitUnicodeTables(1, 437) == 0);
    return true;
}

std::vector<unicode> toUnicode(const uint8_t* data, std::size_t size) {
    std::vector<unicode> out;
    for (std::size_t i = 0; i < size; ++i) out.push_back(data[i] == 0 ? 0x4E00 : data[i]);
    out.push_back(0);
    return out;
}

bool allowed(int16 code) {
    return code == 0 || code == DSE_NO_MEMORY || code == DSE_NULL_POINTER || code == DSE_DN_TOO_LONG ||
           (code <= DSE_NAME_TEXT_EXPECTED && code >= DSE_NAME_COUNTRY_TOO_LONG) ||
           code == DSE_NAME_DUPLICATE_TYPE || code == RULE_NO_MAPPING;
}

// RDNs of one typed AVA each, no value ending in a backslash (which would swallow a following dot).
bool singleTypedAvas(const RdnList& list) {
    for (const RdnNode* rdn = list.first; rdn != nullptr; rdn = rdn->nextRdn) {
        if (rdn->nextAva != nullptr || !hasType(rdn)) return false;
        if (rdn->valueLength > 0 && rdn->value[rdn->valueLength - 1] == '\\') return false;
    }
    return true;
}

bool sameName(const unicode* a, const unicode* b) {
    RdnList la{};
    RdnList lb{};
    bool same = NDSCREATERDNLIST(a, &la) == 0 && NDSCREATERDNLIST(b, &lb) == 0 && la.count == lb.count;
    for (const RdnNode *x = la.first, *y = lb.first; same && x != nullptr && y != nullptr;
         x = x->nextRdn, y = y->nextRdn) {
        // Shared RDNs come back spelt as the name context spells them.
        same = x->typeLength == y->typeLength && UNINICMP(x->type, y->type, x->typeLength) == 0 &&
               x->valueLength == y->valueLength &&
               SameCIString(x->valueLength, x->value, y->valueLength, y->value) == 1;
    }
    NDSFREERDNLIST(&la);
    NDSFREERDNLIST(&lb);
    return same;
}

void roundTrip(NWDSContextHandle h, const unicode* name) {
    const uint32 typed = 0x11;
    require(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &typed) == 0);
    RdnList context{};
    require(contextNameList(h, &context) == 0);
    if (!singleTypedAvas(context) && !contextAtRoot(context)) return;

    std::vector<unicode> canonical(kRoom);
    if (CANONICALIZEUNICODENAME(h, name, canonical.data()) != 0 || canonical[0] == '[') return;
    RdnList list{};
    const bool simple = NDSCREATERDNLIST(canonical.data(), &list) == 0 && singleTypedAvas(list);
    NDSFREERDNLIST(&list);
    if (!simple) return;

    std::vector<unicode> abbreviated(kRoom);
    const int16 a = ABBREVIATEUNICODENAME(h, canonical.data(), abbreviated.data());
    if (a == DSE_DN_TOO_LONG) return;  // past the room: refused, which is fine
    require(a == 0);
    std::vector<unicode> back(kRoom);
    require(CANONICALIZEUNICODENAME(h, abbreviated.data(), back.data()) == 0);
    require(sameName(canonical.data(), back.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool tablesLoaded = loadTables();
    (void)tablesLoaded;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const uint8_t* rest = data + 1;
    const std::size_t restSize = size - 1;
    const auto* newline = static_cast<const uint8_t*>(std::memchr(rest, '\n', restSize));
    const std::size_t contextSize = newline != nullptr ? static_cast<std::size_t>(newline - rest) : 0;
    const uint8_t* nameStart = newline != nullptr ? newline + 1 : rest;
    const std::size_t nameSize = restSize - static_cast<std::size_t>(nameStart - rest);
    const std::vector<unicode> contextText = toUnicode(rest, contextSize);
    const std::vector<unicode> name = toUnicode(nameStart, nameSize);
    std::vector<char> localName(nameStart, nameStart + nameSize);
    localName.push_back(0);

    const std::size_t liveAtStart = platform::farHeapStats().liveBlocks;
    const NWDSContextHandle h = NWDSCreateContext();
    require(h != NWDS_CONTEXT_FAILED);
    const uint32 contextFlags = 0x11u | ((options & 1) != 0 ? CTX_FLAG_TYPELESS : 0u);
    require(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &contextFlags) == 0);
    require(allowed(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, contextText.data())));

    // Exactly the documented room, so that the sanitizer sees any write past it.
    std::vector<unicode> out(kRoom);
    std::vector<char> localOut(kRoom);
    platform::farHeapFailAt(options >> 4);
    require(allowed(CANONICALIZEUNICODENAME(h, name.data(), out.data())));
    platform::farHeapFailAt(0);
    require(allowed(ABBREVIATEUNICODENAME(h, name.data(), out.data())));
    require(allowed(REMOVETYPESWITHOUTABBREV(h, name.data(), out.data())));
    for (uint32 flags : {0x00u, 0x04u, 0x10u, 0x14u}) {
        require(allowed(GETABBREVIATEDANDTYPELESSNAME(h, flags, name.data(), out.data())));
        require(allowed(GETABBREVIATEDANDTYPELESSNAME(h, flags | CTX_FLAG_LOCAL_STRINGS, name.data(), localOut.data())));
    }
    for (uint32 flags : {0x01u, 0x03u, 0x11u, 0x13u, 0x17u}) {
        require(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &flags) == 0);
        const void* arg = (flags & CTX_FLAG_LOCAL_STRINGS) != 0 ? static_cast<const void*>(localName.data())
                                                                : static_cast<const void*>(name.data());
        require(allowed(GETCANONICALIZEDNAME(h, arg, out.data())));
    }
    roundTrip(h, name.data());

    require(NWDSFREECONTEXT(h) == 0);
    require(platform::farHeapStats().liveBlocks == liveAtStart);
    return 0;
}
