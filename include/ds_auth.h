/* Authentication primitives and key blobs: the password hash, secret-key and public-key encryption,
 * envelopes, toolbox data blobs, the random generator, and the key blobs of the toolkit beneath them.
 * Blobs are plain byte pointers; every multi-byte field inside them is little-endian. */
#ifndef DS_AUTH_H
#define DS_AUTH_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Toolbox statuses (ATB functions) ---- */
#define ATB_OK ((int16)0)
#define ATB_BAD_DATA ((int16)-1)        /* MAC, padding or key format does not check out */
#define ATB_BAD_ARGUMENT ((int16)-2)    /* null pointer, zero length, unknown item number */
#define ATB_WRONG_KIND ((int16)-3)      /* wrong blob kind or algorithm */
#define ATB_BAD_VERSION ((int16)-4)     /* majorVersion above 1 */
#define ATB_WRONG_KEY_TYPE ((int16)-5)  /* RSA key blob that is not a public key */
#define ATB_NO_MEMORY ((int16)-7)
#define ATB_TOOLKIT_FAILURE ((int16)-8)

/* ---- Toolkit statuses (the layer under the toolbox; base 0) ---- */
#define TK_OK ((int16)0)
#define TK_FAILURE ((int16)1)           /* anything not named below */
#define TK_NO_MEMORY ((int16)6)
#define TK_BAD_KEY_FORMAT ((int16)7)
#define TK_BAD_INPUT_LENGTH ((int16)10) /* input not a whole number of blocks */
#define TK_BAD_DATA ((int16)11)         /* a check value that does not match; a MAC ring below 2 */
#define TK_BAD_PADDING ((int16)12)
#define TK_OUTPUT_TOO_SMALL ((int16)13)

/* Key classes ("BC") and algorithms ("BA") of the key blobs. */
#define ATB_CLASS_DIGEST 1
#define ATB_CLASS_SECRET 2
#define ATB_CLASS_RSA_PUBLIC 3
#define ATB_CLASS_RSA_PRIVATE 4
#define ATB_ALG_RC2 0x2F
#define ATB_ALG_RSA 0x30
#define ATB_ALG_RSA_NONE 0x3F

/* What the toolkit works on: a key blob and the parameters read from or written to it. */
typedef struct ATBKeyObject {
    uint16 blobLength;
    uint8* blob;
    uint16 fromOutside; /* 1: the blob came from outside; 0: it is built here and owned by the object */
    uint8 keyClass;
    uint8 algorithm;
    uint16 bits;
} ATBKeyObject;

/* The toolkit's error record: the status of the last failure, its diagnostic number and a name. */
typedef struct ATBToolkitError {
    int16 status;
    int16 diagnostic;
    char name[12];
} ATBToolkitError;

const ATBToolkitError* ATBTOOLKITERROR(void);
void ATBCLEARTOOLKITERROR(void);

/* ---- Key blob items ---- */
const uint8* F_FIRSTITEM(const uint8* blob, uint16 length);
const uint8* F_NEXTITEM(const uint8* blob, uint16 length, const uint8* item);
int16 F_SAMEITEM(const char* tag, const uint8* item);
const uint8* F_FINDITEM(const uint8* blob, uint16 length, const char* tag);
uint16 F_ITEMLENGTH(const uint8* item);
const uint8* F_ITEMVAL(const uint8* item);
int16 F_GET_ITEM(const uint8* blob, uint16 length, const char* tag, uint16* outLength, uint8* buffer,
                 uint16 bufferSize);
int16 F_GET_WORD_ITEM(const uint8* blob, uint16 length, const char* tag, uint16* out);
int16 F_GET_ITEM_WORDS(const uint8* blob, uint16 length, const char* tag, uint16* outLength, uint16* words,
                       uint16 sizeInBytes);
void CPYBTOW(const uint8* bytes, uint16* words, uint16 byteCount);

/* ---- Key blob formats (toolkit statuses) ---- */
int16 ATB041(ATBKeyObject* key);
int16 ATB039(ATBKeyObject* key);
int16 ATB038(ATBKeyObject* key);
int16 ATB027(ATBKeyObject* key, const uint8* raw, uint16 length);
int16 ATB028(ATBKeyObject* key, const uint8* keyBytes, uint16 keyLength);
int16 SET_KEY_SECRET(ATBKeyObject* key, uint8* keyBuffer8);
/* Wipes and releases a blob built here, and empties the object (a blob from outside is left alone). */
void ATBRELEASEKEY(ATBKeyObject* key);

/* The keyless MAC over a ring of n bytes. */
int16 ATB022(uint8* accumulator, uint16 n);
int16 ATB023(uint8* accumulator, uint16 n, const uint8* data, uint32 length);
/* Folds any secret into the 8-byte RC2 key. */
void FoldKey(const uint8* key, uint16 length, uint8* out8);

/* ---- Toolbox ---- */
typedef struct ATBEnvelopeItem {
    const uint8* data;
    uint16 length;
} ATBEnvelopeItem;

uint16 ATBGETOPAQUESIZE(const uint8* blob);
/* Items 3 to 7: offset 26 + the item's offset field (ATB_BAD_DATA when that passes 16 bits), or 0 for an
 * empty item. */
int16 ATBFINDITEMINPBK(const uint8* container, int16 item, uint16* offset, uint16* length);
int16 ATBENCRYPTWITHSK(const uint8* data, int16 dataLength, const uint8* key, int16 keyLength, uint8* out,
                       uint16* blobLength);
int16 ATBDECRYPTWITHSK(const uint8* blob, const uint8* key, int16 keyLength, uint8* out, uint16* plainLength);
int16 ATBENCRYPTWITHPBK(const uint8* data, int16 dataLength, const uint8* publicKey, uint8* out,
                        uint16* blobLength);
uint16 ATBGETENVELOPESIZE(int16 count, const ATBEnvelopeItem* items);
int16 ATBMAKEENVELOPE(int16 count, const ATBEnvelopeItem* items, uint8* out, uint16* size);
void ATB311ENCRYPTPASSWORD(uint32 hashId, const uint8* password, int16 length, uint8* out16);
void ATBCOMPUTEFPW(uint32 hashId, const uint8* password, int16 length, uint8* out16);
void ATB311FOLD(uint8* table32);
uint32 ATBNEXTRANDOM(void);
void ATBGENERATERANDOMDATA(uint8* buffer, int16 count);
void ATBSEEDRANDOMGENERATOR(uint32 seed);
uint16 ATBGETSKENCRYPTSIZE(int16 dataLength);
uint16 ATBGETSKDECRYPTSIZE(const uint8* blob);
uint16 ATBGETPBKENCRYPTSIZE(int16 dataLength);
int16 ATBMAPBSAFESTATUS(int16 toolkitStatus);
void ATBSEIZEATB(void);
void ATBRELEASEATB(void);

/* The random generator's state: one word for the whole process. */
extern uint32 randomState;
#define ATB_RANDOM_START 0x2F6B3A19u
#define ATB_RANDOM_MULTIPLIER 0x0019660Du

/* ---- AP functions (completion codes) ---- */
void* APmalloc(uint16 size);
void APfree(void* block);
/* Wipes length bytes of a block holding a secret, then releases it; NULL is ignored. */
void APfreeSecret(void* block, uint16 length);
/* Overwrites a secret in a way the compiler keeps. */
void APWipe(void* buffer, uint16 length);
uint16 APDataSize(const uint8* blob);
int16 APValidateData(uint16 available, const uint8* blob);
void APHashPassword(uint32 hashId, int16 length, const uint8* password, uint8* out16);
int16 APGetPublicKeyFromCertificate(const uint8* certificate, const uint8** publicKey);
int16 APEncryptWithSecretKey(int16 keyLength, const uint8* key, int16 dataLength, const uint8* data, uint8** out);
int16 APDecryptWithSecretKey(int16 keyLength, const uint8* key, const uint8* blob, uint16* plainLength,
                             uint8** out);
int16 APEncryptWithPublicKey(const uint8* publicKey, int16 dataLength, const uint8* data, uint8** out);
void APXorData(int16 count, const uint8* pad, uint8* buffer);
void APGetRandom(int16 count, uint8* buffer);
void APSeedRandom(int16 count, const uint8* bytes);

#ifdef __cplusplus
}
#endif

#endif
