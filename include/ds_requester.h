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

#ifdef __cplusplus
}
#endif

#endif
