/* The password exchange: the login challenge, the server's public key and the user's private key, then
 * password verification and change. Passwords are zero-terminated bytes in the local code page; the
 * letters a to z in them are turned into upper case in the caller's buffer. */
#ifndef DS_PASSWORD_H
#define DS_PASSWORD_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NDS_VERB_READ 3
#define NDS_VERB_GET_SERVER_NAME 53
#define NDS_VERB_CHANGE_PASSWORD 55
#define NDS_VERB_VERIFY_PASSWORD 56
#define NDS_VERB_BEGIN_LOGIN 57
#define NDS_VERB_FINISH_LOGIN 58

#define NDS_PASSWORD_HASH_SIZE 16
#define NDS_LOGIN_PAD_SIZE 1024
#define NDS_SERVER_NAME_ROOM 514    /* bytes: 256 characters and the terminator */
#define NDS_LOGIN_PAD_TDS_OFFSET 2039 /* behind the login record in task data store entry 110h */
#define NDS_LOGIN_PAD_TDS_BYTES 8

/* Resolve flags of the exchange: the user's entry, and a server's entry for its public key. */
#define DS_RESOLVE_FOR_PASSWORD 0x64u
#define DS_RESOLVE_FOR_SERVER_KEY 0x62u

/* Begin login: the password-hash ID and a fresh 4-byte challenge; reseeds the random generator with it. */
int16 BEGINLOGIN(uint16 connHandle, uint32 entryId, uint32* passwordHashId, uint32* loginChallenge);

/* The server's certificate (a key container) from its "Public Key" attribute, by the server's own name.
 * The certificate belongs to the caller, who releases it with APfree. */
int16 GETPUBLICKEYFROMCONNECTION(NWDSContextHandle context, uint16 connHandle, uint8** certificate);
int16 READPUBLICKEY(uint16 connHandle, uint32 entryId, uint8** certificate);
int16 RESOLVEANDREADPUBLICKEY(NWDSContextHandle context, const unicode* serverName, uint8** certificate);

/* Finish login under the 16-byte password hash: the user's private key blob, decrypted. firstValue null
 * asks the server for neither reply value. The key, when asked for, belongs to the caller; only its first
 * APDataSize bytes are non-zero, so APfreeSecret(key, APDataSize(key)) wipes and releases it. */
int16 GETPRIVATEKEY(uint16 connHandle, const uint8* serverPublicKey, uint32 loginChallenge, uint32 entryId,
                    const uint8* passwordHash, uint32* firstValue, uint32* secondValue, uint8** privateKey);

/* A toolbox blob in a message: its opaque size as a uint32 length, then the blob. Reading points *blob
 * into the message (no copy) and refuses with -641 what is no valid blob of at most that length. */
int16 WPUTAPDATA(uint8** cursor, uint8* limit, const uint8* blob);
int16 WGETAPDATA(uint8** cursor, uint8* limit, uint8** blob);

/* 0 when the server that holds the object accepts the password. options is not used. */
int16 NWDSVerifyObjectPassword(NWDSContextHandle context, uint32 options, const void* objectName, char* password);
int16 VERIFYPASSWORD(NWDSContextHandle context, const unicode* canonicalName, char* password);
uint8 DStoupper(uint8 c);

/* 0 when the server that holds the object stored the new password, with the private key re-encrypted
 * under its hash. options is not used. */
int16 NWDSChangeObjectPassword(NWDSContextHandle context, uint32 options, const void* objectName, char* oldPassword,
                               char* newPassword);
int16 CHANGEPASSWORD(NWDSContextHandle context, const unicode* canonicalName, char* oldPassword, char* newPassword);

#ifdef __cplusplus
}
#endif

#endif
