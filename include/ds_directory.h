/* Directory contexts, reply buffers, and the names they complete and abbreviate: RDN lists parsed from
 * dotted names, canonical (complete and typed) names and abbreviated or typeless names. */
#ifndef DS_DIRECTORY_H
#define DS_DIRECTORY_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context flags. 0x01 is kept and returned, nothing reads it; other unnamed bits likewise. */
#define CTX_FLAG_LOCAL_STRINGS 0x02u /* strings at the public interfaces are in the local code page */
#define CTX_FLAG_TYPELESS 0x04u      /* names carry no attribute types */
#define CTX_FLAG_CANONICALIZE 0x10u  /* complete names on the way in, abbreviate them on the way out */
#define CTX_FLAGS_DEFAULT 0x13u

/* Context keys of NWDSGETCONTEXT and NWDSSETCONTEXT. */
#define CTX_KEY_FLAGS 1
#define CTX_KEY_OPTION2 2
#define CTX_KEY_NAME_CONTEXT 3 /* local or Unicode string, as CTX_FLAG_LOCAL_STRINGS says */
#define CTX_KEY_OPTION4 4      /* two uint32 */
#define CTX_KEY_OPTION5 5
#define CTX_KEY_NAME_LIST 6    /* an RdnListHeader, read only; the nodes stay the context's */
#define CTX_KEY_CONNECTION 8   /* uint16, 0xFFFF for none */

/* What NWDSCreateContext returns instead of a handle when it fails. */
#define NWDS_CONTEXT_FAILED ((NWDSContextHandle)0xFFFFFEB8u)

/* Room the name calls expect: 256 characters and the terminator. */
#define NWDS_MAX_DN_CHARS 256

/* One attribute-value assertion. Type and value point into the parsed string (or, for a type, at a
 * constant abbreviation) and are not terminated. */
typedef struct RdnNode {
    const unicode* type; /* null when typeless */
    int16 typeLength;
    const unicode* value;
    int16 valueLength;
    struct RdnNode* nextRdn; /* next RDN toward the root; set on the first node of each RDN only */
    struct RdnNode* nextAva; /* next AVA of the same RDN */
} RdnNode;

typedef struct RdnList {
    uint16 count; /* RDNs */
    RdnNode* first;
} RdnList;

/* The 6 bytes under CTX_KEY_NAME_LIST: the RDN count and a far pointer that reaches the first node
 * (null when there is none), valid until the context's name context changes or the context is freed. */
typedef struct RdnListHeader {
    uint16 count;
    FarPtr first;
} RdnListHeader;

/* A directory reply buffer: header and 4-byte aligned data area in one far-heap block. */
typedef struct DSBuffer {
    uint32 maxLength;
    uint32 curLength;
    uint8* cursor;
    uint8* data;
} DSBuffer;

/* Token kinds of GETTOKEN. */
#define NDS_TOKEN_END 0
#define NDS_TOKEN_RDN_DELIM 0x2E   /* "." */
#define NDS_TOKEN_AVA_DELIM 0x2B   /* "+" */
#define NDS_TOKEN_VALUE_DELIM 0x3D /* "=" */
#define NDS_TOKEN_TEXT 0x61

/* Contexts and buffers. */
NWDSContextHandle NWDSCreateContext(void);
int16 NWDSFREECONTEXT(NWDSContextHandle context);
int16 NWDSGETCONTEXT(NWDSContextHandle context, int16 key, void* value);
int16 NWDSSETCONTEXT(NWDSContextHandle context, int16 key, const void* value);
int16 GETCONTEXTINUNICODE(NWDSContextHandle context, unicode* out);
int16 NWDSALLOCBUF(uint16 size, DSBuffer** buffer);
int16 NWDSFREEBUF(DSBuffer* buffer);

/* Tokens and RDN lists. The push-back stack is process-wide: one name is parsed at a time. */
void INITTOKENS(void);
int16 GETTOKEN(const unicode** cursor, const unicode** tokenStart, int16* length);
void PUSHTOKEN(int16 kind, const unicode* position);
int16 NDSCREATERDNLIST(const unicode* name, RdnList* list);
void NDSFREERDNLIST(RdnList* list);
int16 NDSAPPLYDEFAULTRULE(int16* remaining, RdnNode** cursor, int16 count);

/* Canonical names: out has room for 257 characters. */
int16 GETCANONICALIZEDNAME(NWDSContextHandle context, const void* name, unicode* out);
int16 CANONICALIZEUNICODENAME(NWDSContextHandle context, const unicode* source, unicode* destination);

/* Abbreviated and typeless names: out has room for 257 characters (bytes in the local code page). */
int16 GETABBREVIATEDANDTYPELESSNAME(NWDSContextHandle context, uint32 flags, const unicode* name, void* out);
int16 ABBREVIATEUNICODENAME(NWDSContextHandle context, const unicode* source, unicode* destination);
int16 REMOVETYPESWITHOUTABBREV(NWDSContextHandle context, const unicode* source, unicode* destination);

#ifdef __cplusplus
}
#endif

#endif
