// The process-wide table of directory contexts: their options, name context and its RDN list.
#include <cstring>
#include <new>

#include "client/requester/far_memory.h"
#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "directory/far_block.h"
#include "directory/locale_services.h"
#include "directory/name_parts.h"
#include "directory/requester_services.h"

namespace {

// Keeps up to eight directory contexts in a fixed table, where a handle is the slot number.
// Creating a context fills in default options, fetches the requester's default name context and
// parses it into an RDN list; setting the name context later goes through the same parsing. Text
// is held as Unicode and converted on the way in or out when the context's flags ask for local
// strings. The text, the list and the far mapping of its first node are released together, so none
// outlives the others.
constexpr int kContextSlots = 8;
constexpr unsigned long kNameContextBytes = 516;  // 258 characters
constexpr uint16 kNameContextRoom = 257;          // a converted name context: 256 characters and terminator
constexpr uint16 kDefaultContextRoom = 255;
constexpr uint16 kNoConnection = 0xFFFF;

struct DirectoryContext {
    uint32 flags;
    uint32 option2;
    uint32 option5;
    uint32 option4[2];
    unicode* nameContext;
    RdnList nameList;
    uint16 connection;
    nwreq::FarBuffer firstNode;  // what key 6's far pointer reaches, mapped once it is asked for
};

static_assert(sizeof(RdnListHeader) == 6, "key 6 gives a count and a far pointer");

DirectoryContext* contextTable[kContextSlots] = {};

// Only the low 16 bits of the handle choose the slot. A number of 8 or more gives null, and so
// does a free slot, so callers need one test for both.
DirectoryContext* findContext(NWDSContextHandle handle) {
    const uint16 slot = static_cast<uint16>(handle & 0xFFFFu);
    return slot < kContextSlots ? contextTable[slot] : nullptr;
}

bool knownKey(int16 key) {
    return key == CTX_KEY_FLAGS || key == CTX_KEY_OPTION2 || key == CTX_KEY_NAME_CONTEXT || key == CTX_KEY_OPTION4 ||
           key == CTX_KEY_OPTION5 || key == CTX_KEY_NAME_LIST || key == CTX_KEY_CONNECTION;
}

// A "C" RDN names a country by its two-letter code.
int16 CheckCountryValues(const RdnList& list) {
    static constexpr unicode country[] = {'C', 0};
    for (const RdnNode* rdn = list.first; rdn != nullptr; rdn = rdn->nextRdn) {
        // The length test comes first so that "CN" is not taken for "C". A value of two characters
        // such as "US" passes, while "USA" has length 3 and is refused.
        if (rdn->typeLength == 1 && UNINICMP(rdn->type, country, 1) == 0 && rdn->valueLength > 2) {
            return DSE_NAME_COUNTRY_TOO_LONG;
        }
    }
    return NW_SUCCESS;
}

// The far mapping is dropped before the node it covers is freed. This can run twice for one
// context, as when NWDSCreateContext cleans up after buildNameList has already failed; clearing
// the pointer keeps the text block from being freed again.
void releaseNameContext(DirectoryContext& ctx) {
    ctx.firstNode = nwreq::FarBuffer();
    NDSFREERDNLIST(&ctx.nameList);
    farfree(ctx.nameContext);
    ctx.nameContext = nullptr;
}

// Parses the context's name context into its RDN list; on failure the context is left without one.
int16 buildNameList(DirectoryContext& ctx) {
    int16 code = NDSCREATERDNLIST(ctx.nameContext, &ctx.nameList);
    if (code == NW_SUCCESS) code = CheckCountryValues(ctx.nameList);
    if (code != NW_SUCCESS) releaseNameContext(ctx);
    return code;
}

int16 localToUnicode(unicode* output, const char* input) {
    void* handle = nullptr;
    uint16 len = 0;
    const int16 code = NWGETLOCALTOUNICODEHANDLE(&handle);
    if (code != NW_SUCCESS) return code;
    return NWLOCALTOUNICODE(handle, output, kNameContextRoom, input, 0, &len);
}

// Asks the requester for the default name context, "[Root]" when it has none.
int16 defaultNameContext(DirectoryContext& ctx) {
    FarBlock local(kNameContextBytes);
    if (!local.ok()) return DSE_NO_MEMORY;
    char* text = local.as<char>();
    // Zeroing first means that a requester which succeeds but writes nothing is seen as an empty
    // name and gets "[Root]" too.
    std::memset(text, 0, kNameContextBytes);
    if (NWGETDEFAULTNAMECONTEXT(kDefaultContextRoom, text) != NW_SUCCESS || text[0] == 0) {
        // Seven bytes take in the terminator, so anything left behind by a failed call is cut off.
        std::memcpy(text, "[Root]", 7);
    }
    text[kDefaultContextRoom] = 0;  // whatever the requester wrote ends inside its room
    ctx.nameContext = static_cast<unicode*>(farmalloc(kNameContextBytes));
    if (ctx.nameContext == nullptr) return DSE_NO_MEMORY;
    const int16 code = localToUnicode(ctx.nameContext, text);
    if (code != NW_SUCCESS) releaseNameContext(ctx);
    return code;
}

// The flag decides whether value is read as a char or a unicode buffer. No size is passed, so the
// caller must provide room for 256 characters and the terminator.
int16 getNameContext(const DirectoryContext& ctx, void* value) {
    const bool local = (ctx.flags & CTX_FLAG_LOCAL_STRINGS) != 0;
    if (ctx.nameContext == nullptr) {
        if (local) *static_cast<char*>(value) = 0;
        else *static_cast<unicode*>(value) = 0;
        return NW_SUCCESS;
    }
    if (!local) {
        UNICPY(static_cast<unicode*>(value), ctx.nameContext);
        return NW_SUCCESS;
    }
    void* handle = nullptr;
    uint16 len = 0;
    const int16 code = NWGETUNICODETOLOCALHANDLE(&handle);
    if (code != NW_SUCCESS) return code;
    return NWUNICODETOLOCAL(handle, static_cast<char*>(value), kNameContextRoom, ctx.nameContext, 0, &len);
}

// A far pointer to the first node for a caller outside the name layer, which cannot use a host one.
int16 getNameListHeader(DirectoryContext& ctx, void* value) {
    RdnListHeader header{ctx.nameList.count, FarPtr{0, 0}};
    if (ctx.nameList.first != nullptr) {
        // The mapping is made once and kept, so repeated queries give the same far pointer until
        // the name context is replaced or the context freed. An empty list skips this and reports
        // a 0:0 pointer.
        if (!ctx.firstNode.valid())
            ctx.firstNode = nwreq::FarBuffer(static_cast<const void*>(ctx.nameList.first), sizeof(RdnNode));
        if (!ctx.firstNode.valid()) return DSE_NO_MEMORY;
        header.first = ctx.firstNode.far();
    }
    std::memcpy(value, &header, sizeof header);
    return NW_SUCCESS;
}

int16 setNameContext(DirectoryContext& ctx, const void* value) {
    // The old name goes before the new one is checked, so a refused name leaves the context with
    // none instead of the former one. A null or empty value simply clears it and succeeds.
    releaseNameContext(ctx);
    const bool local = (ctx.flags & CTX_FLAG_LOCAL_STRINGS) != 0;
    if (value == nullptr) return NW_SUCCESS;
    if (local ? *static_cast<const char*>(value) == 0 : *static_cast<const unicode*>(value) == 0) return NW_SUCCESS;

    ctx.nameContext = static_cast<unicode*>(farmalloc(kNameContextBytes));
    if (ctx.nameContext == nullptr) return DSE_NO_MEMORY;
    // A Unicode name context must fit the same 256 characters a converted one does.
    const int16 code = local ? localToUnicode(ctx.nameContext, static_cast<const char*>(value))
                             : copyBoundedName(ctx.nameContext, static_cast<const unicode*>(value));
    if (code != NW_SUCCESS) {
        releaseNameContext(ctx);
        return code;
    }
    return buildNameList(ctx);
}

}  // namespace

extern "C" {

NWDSContextHandle NWDSCreateContext(void) {
    int slot = 0;
    while (slot < kContextSlots && contextTable[slot] != nullptr) ++slot;
    if (slot == kContextSlots) return NWDS_CONTEXT_FAILED;

    FarBlock record(sizeof(DirectoryContext));
    if (!record.ok()) return NWDS_CONTEXT_FAILED;
    // The block is raw far-heap memory and the FarBuffer member needs real construction, hence
    // placement new here and an explicit destructor call wherever a context is discarded.
    DirectoryContext& ctx = *new (record.as<void>())
        DirectoryContext{CTX_FLAGS_DEFAULT, 0, 0, {0, 0}, nullptr, RdnList{}, kNoConnection, {}};
    contextTable[slot] = &ctx;  // taken while it is being built

    // On failure the members are torn down by hand and the slot is freed for reuse; the block
    // itself goes when record leaves scope.
    if (defaultNameContext(ctx) != NW_SUCCESS || buildNameList(ctx) != NW_SUCCESS) {
        releaseNameContext(ctx);
        ctx.~DirectoryContext();
        contextTable[slot] = nullptr;
        return NWDS_CONTEXT_FAILED;
    }
    // From here the table owns the block, and NWDSFREECONTEXT is what frees it.
    record.release();
    return static_cast<NWDSContextHandle>(slot);
}

int16 NWDSFREECONTEXT(NWDSContextHandle context) {
    DirectoryContext* ctx = findContext(context);
    if (ctx == nullptr) return DSE_BAD_CONTEXT;
    releaseNameContext(*ctx);
    ctx->~DirectoryContext();
    farfree(ctx);
    // Uses the same mask as findContext, so the slot cleared is the one that was looked up.
    contextTable[context & 0xFFFFu] = nullptr;
    return NW_SUCCESS;
}

// A bad handle is reported before a bad key, and a bad key before a null pointer. The plain
// options are copied as bytes in their stored size, so value needs no alignment.
int16 NWDSGETCONTEXT(NWDSContextHandle context, int16 key, void* value) {
    DirectoryContext* ctx = findContext(context);
    if (ctx == nullptr) return DSE_BAD_CONTEXT;
    if (!knownKey(key)) return DSE_BAD_KEY;
    if (value == nullptr) return DSE_NULL_POINTER;
    switch (key) {
        case CTX_KEY_FLAGS: std::memcpy(value, &ctx->flags, sizeof ctx->flags); return NW_SUCCESS;
        case CTX_KEY_OPTION2: std::memcpy(value, &ctx->option2, sizeof ctx->option2); return NW_SUCCESS;
        case CTX_KEY_NAME_CONTEXT: return getNameContext(*ctx, value);
        case CTX_KEY_OPTION4: std::memcpy(value, ctx->option4, sizeof ctx->option4); return NW_SUCCESS;
        case CTX_KEY_OPTION5: std::memcpy(value, &ctx->option5, sizeof ctx->option5); return NW_SUCCESS;
        case CTX_KEY_NAME_LIST: return getNameListHeader(*ctx, value);
        default: std::memcpy(value, &ctx->connection, sizeof ctx->connection); return NW_SUCCESS;
    }
}

int16 NWDSSETCONTEXT(NWDSContextHandle context, int16 key, const void* value) {
    DirectoryContext* ctx = findContext(context);
    if (ctx == nullptr) return DSE_BAD_CONTEXT;
    // Handled ahead of the null test below because a null name context is a valid request to clear
    // it.
    if (key == CTX_KEY_NAME_CONTEXT) return setNameContext(*ctx, value);
    if (!knownKey(key) || key == CTX_KEY_NAME_LIST) return DSE_BAD_KEY;  // the list follows the name context
    if (value == nullptr) return DSE_NULL_POINTER;
    switch (key) {
        // Changing the flags does not convert the stored name, which stays Unicode; it only
        // changes how later calls read and write name text.
        case CTX_KEY_FLAGS: std::memcpy(&ctx->flags, value, sizeof ctx->flags); break;
        case CTX_KEY_OPTION2: std::memcpy(&ctx->option2, value, sizeof ctx->option2); break;
        case CTX_KEY_OPTION4: std::memcpy(ctx->option4, value, sizeof ctx->option4); break;
        case CTX_KEY_OPTION5: std::memcpy(&ctx->option5, value, sizeof ctx->option5); break;
        default: std::memcpy(&ctx->connection, value, sizeof ctx->connection); break;
    }
    return NW_SUCCESS;
}

// Ignores the local-strings flag, unlike NWDSGETCONTEXT, and gives an empty string when there is
// no name context.
int16 GETCONTEXTINUNICODE(NWDSContextHandle context, unicode* out) {
    const DirectoryContext* ctx = findContext(context);
    if (ctx == nullptr) return DSE_BAD_CONTEXT;
    if (out == nullptr) return DSE_NULL_POINTER;
    if (ctx->nameContext == nullptr) out[0] = 0;
    else UNICPY(out, ctx->nameContext);
    return NW_SUCCESS;
}

}  // extern "C"

// The copy is shallow: its nodes still belong to the context. The caller must not free them, or
// use them after the name context is set again or the context is freed.
int16 contextNameList(NWDSContextHandle context, RdnList* list) {
    const DirectoryContext* ctx = findContext(context);
    if (ctx == nullptr) return DSE_BAD_CONTEXT;
    if (list == nullptr) return DSE_NULL_POINTER;
    *list = ctx->nameList;
    return NW_SUCCESS;
}
