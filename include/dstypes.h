/* Fixed-width types and the records every interface of the directory client shares. */
#ifndef DSTYPES_H
#define DSTYPES_H

#include <stdint.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef uint16_t unicode;

/* A segmented address as the requester and DOS see it: the selector names a bounded region. */
typedef struct FarPtr {
    uint16 offset;
    uint16 selector;
} FarPtr;

/* Register values passed to and from the resident requester, in this order, exactly. */
typedef struct NWRegisterBlock {
    uint16 si;
    uint16 ds;
    uint16 di;
    uint16 es;
    uint16 ax;
    uint16 bx;
    uint16 cx;
    uint16 dx;
    uint16 bp;
    uint16 flags;
} NWRegisterBlock;

/* One piece of an NCP request or reply; the VLM requester reads arrays of these directly. */
typedef struct NCPFragment {
    FarPtr address;
    uint16 length;
} NCPFragment;

/* One piece of a directory message. */
typedef struct NDSFragment {
    FarPtr address;
    uint32 length;
} NDSFragment;

typedef uint32 NWDSContextHandle;

#define NW_CARRY_FLAG 0x0001u
#define NW_ZERO_FLAG 0x0040u

#ifdef __cplusplus
static_assert(sizeof(NWRegisterBlock) == 20, "ten words, exactly");
static_assert(sizeof(NCPFragment) == 6, "the requester reads six-byte fragment descriptors");
static_assert(sizeof(NDSFragment) == 8, "eight-byte message fragment descriptors");
#endif

#endif
