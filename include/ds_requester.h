/* Requester client core: detection, request transport and the requester's connection services. */
#ifndef DS_REQUESTER_H
#define DS_REQUESTER_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Detection state, zero at program start. */
extern uint16 NWShellIsLoaded;
extern uint16 NWVLMIsLoaded;
extern uint16 NWCallsIsInitialized;
extern uint8 NWCallsDBCSVector[12];

#define NW_SHELL_ANSWERS 1
#define NW_SHELL_SERVED_BY_VLM 2
#define NW_VLM_PRESENT 0x8000u
#define NW_VLM_PROBE_ANSWERED 0x4000u

/* Request flags for NWSHELLREQUEST and NWVLMREQUEST. */
#define NW_REQ_DS_FROM_BLOCK 0x01u
#define NW_REQ_ES_FROM_BLOCK 0x02u
#define NW_REQ_SKIP_CHECK 0x80u

int16 NWCallsInit(void* in, void* out);
int16 NWINITDBCS(void);
int16 NWINITVLM(void);

int16 NWSHELLREQUEST(NWRegisterBlock* regs, uint16 flags);
int16 NWVLMREQUEST(uint16 caller, uint16 module, uint16 function, NWRegisterBlock* regs, uint16 flags);
int16 NWISIDINUSE(uint16 connHandle);
void LMOVMEM(const void* source, void* destination, uint16 length);
int16 NWDSREQUEST(uint16 connHandle, uint16 function, uint16 requestCount, NCPFragment* request,
                  uint16 replyCount, NCPFragment* reply, uint32* replyLength);

/* Connection services of the VLM requester. Without it every one returns 0x88FF. */
#define NW_TDS_LOGIN_RECORD 0x0110u  /* task data store tag of the login record */
#define NW_SERVER_NAME_SIZE 48       /* a server-name buffer: 47 characters and the terminator */
#define NW_ADDRESS_SIZE 12           /* an address buffer: network, node and socket */

int16 NWGETDEFAULTNAMECONTEXT(uint16 bufferSize, char* buffer);
int16 NWGETPREFERREDDSSERVER(uint16* connHandle);
int16 NWGETNEARESTDIRECTORYSERVICE(uint16* connHandle);
int16 NWDSGETCONNECTIONINFO(uint16 connHandle, uint8* connStatus, uint8* connFlags, uint8* serverFlags,
                            char* serverName, uint8* transportType, uint32* addressLength, uint8* address,
                            uint16* distance, uint16* item0B);
int16 NWGETCONNECTIONIDFROMADDRESS(uint8 transportType, int32 addressLength, const uint8* address,
                                   uint16* connHandle);
int16 NWDSGETCONNECTIONSLOT(uint8 connKind, uint8 transportType, int32 addressLength, const uint8* address,
                            uint16* connHandle);
int16 NWDSCHANGERESOURCEONCONNECTION(uint16 connHandle, uint8 value);
int16 NWREADFROMTDS(uint16 tag, uint16 length, uint16 offset, void* buffer, uint16* count);
int16 NWWRITETOTDS(uint16 tag, uint16 length, uint16 offset, const void* data);

#ifdef __cplusplus
}
#endif

#endif
