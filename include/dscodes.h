/* Completion codes: signed 16-bit results of every call; 0 is success.
 * One set for the whole client; NWDescribeCompletionCode gives each a short text. */
#ifndef DSCODES_H
#define DSCODES_H

#include "dstypes.h"

#define NW_SUCCESS ((int16)0)

/* Requester client core */
#define NWE_DOS_COUNTRY_FAILED ((int16)0x0001)    /* DOS country query failed at initialisation */
#define NWE_STAGING_OVERFLOW ((int16)0x880E)      /* gathered request or fragmented reply over 546 bytes */
#define NWE_BAD_BUFFER ((int16)0x8836)            /* a fragment lies outside the memory it names */
#define NWE_REQUESTER_NOT_LOADED ((int16)0x88FF)  /* no requester of the kind needed is loaded */
#define NWE_SHELL_CONN_NOT_IN_USE ((int16)0x8801) /* shell path: no shell, or connection not in use */
#define NWE_CONNECTION_SLOT_SET ((int16)0x8800)   /* the requester's connection-slot call: counts as success */
#define NWE_NO_DS_CONNECTION ((int16)0x8846)      /* no directory connection found */
#define NWE_PREFERRED_DS_STILL ((int16)0x8855)    /* preferred directory server: handle still delivered */
#define NWE_NCP_BASE ((int16)0x8900)              /* 89xx: the server's NCP completion code xx (shell) */
#define NWE_VLM_POSITIVE_BASE ((int16)0xFF00)     /* FFxx: positive requester code xx (VLM path) */
#define NWE_DOS_FAILED_NO_CODE ((int16)0xFFFF)    /* carry set by DOS with AX = 0 */

/* Authentication and directory layers */
#define DSE_AUTH_NO_MEMORY ((int16)-150)
#define DSE_SUCCESS_WITH_REPLY ((int16)-223)
#define DSE_NO_MEMORY ((int16)-301)
#define DSE_BAD_KEY ((int16)-302)
#define DSE_BAD_CONTEXT ((int16)-303)
#define DSE_NO_ROOM ((int16)-304)
#define DSE_NO_DATA ((int16)-307)
#define DSE_NAME_TEXT_EXPECTED ((int16)-309)
#define DSE_NAME_TYPELESS_AFTER_TYPED ((int16)-311)
#define DSE_NAME_TYPED_AFTER_TYPELESS ((int16)-312)
#define DSE_NAME_DOTS_BOTH_ENDS ((int16)-314)
#define DSE_NAME_RDN_DELIMITER ((int16)-315)
#define DSE_NAME_TOO_MANY_DOTS ((int16)-316)
#define DSE_NAME_TYPE_UNKNOWN ((int16)-317)
#define DSE_NAME_COUNTRY_TOO_LONG ((int16)-318)
#define DSE_UNEXPECTED_FORM ((int16)-319)
#define DSE_ZERO_BUFFER ((int16)-323)
#define DSE_CONTEXT_CREATION ((int16)-328)
#define DSE_UNEXPECTED_ANSWER ((int16)-329)
#define DSE_NULL_POINTER ((int16)-331)
#define DSE_NO_CONNECTABLE_SERVER ((int16)-333)
#define DSE_NAME_DUPLICATE_TYPE ((int16)-335)
#define DSE_NO_LOGIN_RECORD ((int16)-344)
#define DSE_DN_TOO_LONG ((int16)-353)

/* Unicode rule tables and conversions */
#define TABLES_LOADED_OTHER_LOCALE ((int16)-489)
#define RULE_FILE_NOT_FOUND ((int16)-491)
#define RULE_FILE_TOO_MANY_OPEN ((int16)-492)
#define RULE_FILE_ACCESS_DENIED ((int16)-493)
#define RULE_TABLE_NO_MEMORY ((int16)-494)
#define RULE_TABLE_INVALID_HANDLE ((int16)-496)
#define RULE_TABLE_WRONG_KIND ((int16)-497)
#define RULE_FILE_CORRUPT ((int16)-498)
#define RULE_NO_MAPPING ((int16)-499)
#define RULE_FILE_OPEN_FAILED ((int16)-501)

/* Directory server codes that the client produces or acts on */
#define DSE_NO_SUCH_OBJECT ((int16)-601)
#define DSE_AUTH_PRIMITIVE ((int16)-632)
#define DSE_BAD_FRAGMENT ((int16)-635)
#define DSE_BAD_AUTH_BLOB ((int16)-641)
#define DSE_TRY_NEXT_REFERRAL ((int16)-663)
#define DSE_FINISH_LOGIN_CHECK ((int16)-669)
#define DSE_TOO_MANY_FRAGMENTS ((int16)-699)

/* Refusals of the directory server (dsserver), returned as the completion code of a directory reply.
 * Each refusal has its own code; a request that is refused changes nothing but the audit and, for a
 * wrong password, the intruder count. Codes the client already knows keep their meaning. */
#define DSS_NO_SUCH_ENTRY ((int16)-601)          /* no entry of that name or entry ID on this server */
#define DSS_NO_SUCH_ATTRIBUTE ((int16)-603)      /* the entry has no attribute of that name */
#define DSS_TRY_NEXT_REFERRAL ((int16)-663)      /* a referral follow-up for an entry this server does not hold */
#define DSS_FAILED_PROOF ((int16)-669)           /* the proof does not check out: a wrong password */
#define DSS_UNPARSEABLE_REQUEST ((int16)-700)    /* request data short or long, lengths that lie, a name unterminated */
#define DSS_UNKNOWN_VERB ((int16)-701)           /* a verb this server does not serve */
#define DSS_BAD_MESSAGE_HEADER ((int16)-702)     /* message header: flags not 0, or a reply size per packet too small */
#define DSS_BAD_ENVELOPE ((int16)-703)           /* the envelope or a blob in it does not open under the server key */
#define DSS_NO_CHALLENGE ((int16)-704)           /* no login challenge was issued on this connection */
#define DSS_CHALLENGE_USED ((int16)-705)         /* the challenge has served its one exchange */
#define DSS_CHALLENGE_EXPIRED ((int16)-706)      /* the challenge is older than its lifetime (60 s unless set) */
#define DSS_CHALLENGE_OTHER_ENTRY ((int16)-707)  /* the connection's challenge was issued for another entry */
#define DSS_CHALLENGE_MISMATCH ((int16)-708)     /* the change carries another challenge than the one issued */
#define DSS_ACCOUNT_LOCKED ((int16)-709)         /* intruder detection has locked the account for a while */
#define DSS_PASSWORD_TOO_SHORT ((int16)-710)     /* the new password is shorter than the policy's minimum */
#define DSS_PASSWORD_REUSED ((int16)-711)        /* the new password is the current one or a remembered one */
#define DSS_KEY_MISMATCH ((int16)-712)           /* the re-encrypted private key is not the key the server holds */
#define DSS_BAD_KEY_BLOB ((int16)-713)           /* the re-encrypted private key does not open under the new hash */
#define DSS_NOT_A_USER ((int16)-714)             /* a login verb on an entry that has no password */
#define DSS_STORE_FAILURE ((int16)-715)          /* the store could not complete the request; nothing changed */
#define DSS_UNSUPPORTED_REQUEST ((int16)-716)    /* well formed, but a version or form of the verb not served here */
#define DSS_ACCOUNT_DISABLED ((int16)-717)       /* an administrator has disabled the account */

#ifdef __cplusplus
extern "C" {
#endif

/* A short English description of a completion code; never null. */
const char* NWDescribeCompletionCode(int16 code);

#ifdef __cplusplus
}
#endif

#endif
