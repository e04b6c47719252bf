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

#ifdef __cplusplus
}
#endif

#endif
