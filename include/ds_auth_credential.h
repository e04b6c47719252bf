/* Who-am-I and the credential of the login record. */
#ifndef DS_AUTH_CREDENTIAL_H
#define DS_AUTH_CREDENTIAL_H

#include "dscodes.h"
#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Items of ATBFINDITEMINCREDENTIAL. */
#define CREDENTIAL_ITEM_SIZE 1
#define CREDENTIAL_ITEM_VERSION 2
#define CREDENTIAL_ITEM_TIMES 3
#define CREDENTIAL_ITEM_NAME 4
#define CREDENTIAL_ITEM_EXTRA 5

#define LOGIN_RECORD_TAG 0x110
#define LOGIN_RECORD_HEADER_SIZE 8
#define LOGIN_RECORD_LIMIT 0x800

int16 NWDSWhoAmI(NWDSContextHandle context, void* objectName);
int16 GETTDS(uint8** record, uint8** firstPart, uint8** credential, uint8** thirdPart, uint16* got);
int16 ATBFINDITEMINCREDENTIAL(const uint8* credential, int16 item, void* value, uint16* length);
int16 APGetDNFromCredential(const uint8* credential, const unicode** name);

/* Logs the object in at this workstation: the password is proved to the server that holds the object by
 * the begin and finish login exchange, and only when the server accepts it is the login record, with the
 * object's canonical name in its credential, written to task data store entry 110h, where NWDSWhoAmI
 * finds it. A refused password writes nothing. The letters a to z of the password are upper-cased in the
 * caller's buffer. options is not used. */
int16 NWDSLogin(NWDSContextHandle context, uint32 options, const void* objectName, char* password);
int16 LOGIN(NWDSContextHandle context, const unicode* canonicalName, char* password);
/* Wipes the login record (and what key retrieval left behind it) from the task data store: who-am-I
 * then answers "[Public]". 0 also when nobody was logged in. */
int16 NWDSLogout(void);

#ifdef __cplusplus
}
#endif

#endif
