/* Directory requests: the message framing over NCP function 104 with its cursor encoders, and the
 * resolution of a name to the server and entry that hold it. */
#ifndef DS_REQUESTS_H
#define DS_REQUESTS_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest NCP data of one directory packet, both ways, and what is left for data after the headers. */
#define NDS_PACKET_SIZE 522
#define NDS_REQUEST_PACKET_DATA 517 /* after subfunction and fragment handle */
#define NDS_REPLY_PACKET_DATA 514   /* after fragment size and fragment handle */
#define NDS_MAX_FRAGMENTS 5         /* caller fragments per side of one message */
#define NDS_NO_FRAGMENT_HANDLE 0xFFFFFFFFu

/* -635 (DSE_BAD_FRAGMENT) from the exchange: a reply packet shorter than its 8-byte header, a fragment
 * size below 4, above a packet's 514 data bytes or larger than the bytes that arrived where the packet's
 * fragment list had room for them (data past the caller's buffer is counted, not kept), reply data that
 * would skip caller fragments the packet's list could not reach, a message shorter than its completion
 * code, a message longer than NDS_MAX_REPLY_MESSAGE, or NDS_MAX_EMPTY_REPLY_PACKETS packets in a row
 * that bring no data and do not end the message. */
#define NDS_MAX_REPLY_MESSAGE 0xFFFFu /* its length reaches GLOBALREQUEST's caller in 16 bits */
#define NDS_MAX_EMPTY_REPLY_PACKETS 8

/* One contiguous request and one contiguous reply buffer; a length of 0 means none on that side.
 * On 0 or -223 the reply length, when asked, is the message length (completion code included) in 16
 * bits, or 0 when the -223 came from the transport and no reply arrived. */
int16 GLOBALREQUEST(uint16 connHandle, int16 verb, uint16 requestLength, const void* request, uint16 replySize,
                    uint16* replyLength, void* reply);

/* Up to five fragments each way, each a far address the caller has mapped for the call. On success the
 * reply length is the message length, the 4-byte completion code included. */
int16 NDSFRAGREQUEST(uint16 connHandle, int32 verb, uint16 requestCount, const NDSFragment* request,
                     uint16 replyCount, const NDSFragment* reply, uint32* replyLength);

/* Cursor encoders: cursor is advanced past what was written or read, limit is just past the last usable
 * byte. Writers fail with -304, readers with -307; the cursor stays unless the table of each says. */
int16 WPutBoolean(uint8** cursor, uint8* limit, uint8 value);
int16 WPutInt8(uint8** cursor, uint8* limit, uint8 value);
int16 WPutInt32(uint8** cursor, uint8* limit, uint32 value);
int16 WGetInt32(uint8** cursor, uint8* limit, uint32* value);
int16 WPutAlign32(uint8** cursor, uint8* limit);
int16 WGetAlign32(uint8** cursor, uint8* limit);
/* When the data does not fit, the length is written and the cursor stands after it. */
int16 WPutData(uint8** cursor, uint8* limit, uint32 length, const void* data);
/* The data stays in the message: *data points into it. When it is not all there, the length is stored
 * and the cursor stands after it. */
int16 WGetData(uint8** cursor, uint8* limit, uint32* length, uint8** data);
int16 WPutString(uint8** cursor, uint8* limit, const unicode* string);
/* *string is set to the cursor first. A string must end with a zero code unit and have an even length. */
int16 WGetString(uint8** cursor, uint8* limit, unicode** string);

/* Resolve flags. */
#define DS_RESOLVE_REFERRAL 0x01u     /* added to every follow-up request to a referral server */
#define DS_RESOLVE_CHOOSE_CONN 0x20u  /* choose the starting connection; without it the caller's is used */
#define DS_RESOLVE_KEEP_REFERRAL 0x40u /* kept, alone, for the follow-up requests */

#define NDS_VERB_RESOLVE_NAME 1
#define NDS_RESOLVE_REPLY_SIZE 4096
#define NDS_ADDRESS_IPX 0
#define NDS_IPX_ADDRESS_SIZE 12
#define NDS_CONNECTION_KIND 4       /* the connection kind a resolution connects with */
#define NDS_RESOURCE_DIRECTORY 5    /* resource value set on a connection made for the directory */
#define NDS_NO_CONNECTION 0xFFFFu

/* Reply kinds of Resolve Name. */
#define NDS_RESOLVE_NOT_FOUND 0
#define NDS_RESOLVE_LOCAL_ENTRY 1
#define NDS_RESOLVE_REMOTE_ENTRY 2
#define NDS_RESOLVE_REFERRALS 6

/* An address as the connection calls take it; the bytes stay in the reply buffer. */
typedef struct NDSAddress {
    uint32 type;
    uint32 length;
    uint8* address;
} NDSAddress;

struct DSBuffer;

/* Resolves a canonical name to a connection that holds it and the entry ID there; records the
 * connection in the context (key 8). errorOut, when given, receives the server's code of a kind 0 answer.
 * connHandle is read when DS_RESOLVE_CHOOSE_CONN is clear and always written. */
int16 GLOBALRESOLVENAME(NWDSContextHandle context, uint32 flags, const unicode* name, uint32* entryId,
                        int16* errorOut, uint16* connHandle);

/* One Resolve Name request on a connection; the reply data lands in the buffer (curLength set). */
int16 RESOLVENAMEPROTOCOL(uint16 connHandle, const unicode* name, uint32 flags, uint32 third,
                          struct DSBuffer* reply);

/* Finds or makes a connection to the address. */
int16 NDSGETCONNECTIONSLOT(uint16* connHandle, const NDSAddress* address, uint8 kind);

/* The IPX driver's local target: the node to send to and the transport time in ticks. Returns the
 * driver's AL: 0 on success, F0h when no driver is loaded. */
uint8 DSIPXGLT(const uint8* address, uint8* immediate, uint16* ticks);

#ifdef __cplusplus
}
#endif

#endif
