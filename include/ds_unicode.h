/* Unicode strings: zero-terminated arrays of 16-bit characters, in the manner of the C byte-string
 * functions. Only the two case-insensitive comparisons fold characters, through the monocase table. */
#ifndef DS_UNICODE_H
#define DS_UNICODE_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

unicode* UNICPY(unicode* destination, const unicode* source);
unicode* UNICAT(unicode* destination, const unicode* source);
/* Leaves the destination unterminated when the source has n or more characters. */
unicode* UNINCPY(unicode* destination, const unicode* source, int16 n);
/* Always terminates what it appended. */
unicode* UNINCAT(unicode* destination, const unicode* source, int16 n);
int16 UNILEN(const unicode* string);
int16 UNISIZE(const unicode* string);
/* For c = 0, the address of the terminator. */
unicode* UNICHR(const unicode* string, unicode c);
unicode* UNIPBRK(const unicode* string, const unicode* set);
/* Difference of the first folded characters that differ, in 16 bits, read as signed. */
int16 UNIICMP(const unicode* string1, const unicode* string2);
int16 UNINICMP(const unicode* string1, const unicode* string2, int16 n);

#ifdef __cplusplus
}
#endif

#endif
