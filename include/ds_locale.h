/* Locale and Unicode: country conventions and code page from DOS, the Unicode rule tables and the
 * conversions between local text and Unicode. */
#ifndef DS_LOCALE_H
#define DS_LOCALE_H

#include "dstypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Locale conventions, members in this order with no gaps. */
typedef struct LCONV {
    char decimal_point[4];
    char thousands_sep[4];
    char grouping[4];
    char int_curr_symbol[8];
    char currency_symbol[4];
    char mon_decimal_point[4];
    char mon_thousands_sep[4];
    char mon_grouping[8];
    char positive_sign[4];
    char negative_sign[4];
    char int_frac_digits;
    char frac_digits;
    char p_cs_precedes;
    char p_sep_by_space;
    char n_cs_precedes;
    char n_sep_by_space;
    char p_sign_posn;
    char n_sign_posn;
    int16 code_page;
    int16 country_id;
    char data_list_separator[2];
    char date_separator[2];
    char time_separator[2];
    char time_format;
    int16 date_format;
    char am[5];
    char pm[5];
    char reserved[40];
} LCONV;

/* The layout of DOS call 6501h; bytes 7 to 40 are the 34-byte record of call 38h. */
typedef struct CountryInfoBuffer {
    uint8 infoId;
    uint16 infoSize;
    uint16 countryCode;
    uint16 codePage;
    uint16 dateFormat; /* 0 month-day-year, 1 day-month-year, 2 year-month-day */
    char currencySymbol[5];
    char thousandsSeparator[2];
    char decimalSeparator[2];
    char dateSeparator[2];
    char timeSeparator[2];
    uint8 currencyFormat; /* 0 before, 1 after, 2 before with a space, 3 after with a space, 4 for the point */
    uint8 currencyDigits;
    uint8 timeFormat; /* bit 0: 24-hour clock */
    FarPtr caseMapRoutine;
    char dataListSeparator[2];
    uint8 reserved[10];
} CountryInfoBuffer;

/* Registers for NWUniIntdos: six words in and out and the carry; segments: ES first, DS fourth. */
typedef struct NWUniRegisters {
    uint16 ax;
    uint16 bx;
    uint16 cx;
    uint16 dx;
    uint16 si;
    uint16 di;
    uint16 carry;
} NWUniRegisters;

typedef struct NWUniSegments {
    uint16 es;
    uint16 cs;
    uint16 ss;
    uint16 ds;
} NWUniSegments;

#pragma pack(pop)

#define LC_ALL_CATEGORIES 0
#define LC_COLLATE_CATEGORY 1
#define LC_CTYPE_CATEGORY 2
#define LC_MONETARY_CATEGORY 3
#define LC_NUMERIC_CATEGORY 4
#define LC_TIME_CATEGORY 5

/* The DOS version, zero until NWGETCOUNTRYINFO has run. */
extern uint16 DosMajorVersion;
extern uint16 DosMinorVersion;

/* Locale and country information */
char* NWLSETLOCALE(int16 category, const char* locale);
LCONV* NWLLOCALECONV(LCONV* out);
LCONV* LLOCALECONV(void);
int16 NWGETCOUNTRYINFO(CountryInfoBuffer* info);
int16 NWGETDBCSVECTOR(uint8* vector, int16 size);
int16 NWGETCOLLATETABLE(uint8* table, uint16 size);
int16 NWGETUPPERCASETABLE(uint8* table);
int16 NWGetCountryInfo38(uint8* record, int16* country);
int16 NWGetCountryInfo65(CountryInfoBuffer* info);
int16 NWGetMSDOSCollateTable(uint8* buffer, int16 size);
int16 NWGetMSDOSUpperTable(uint8* buffer);
int16 NWGetDOSVersion(uint16* major, uint16* minor);
uint16 NWUniIntdos(NWUniRegisters* regs, NWUniSegments* segs);
char* NWUTOA(uint16 value, char* text, uint16 radix);
char* NWITOA(int16 value, char* text, uint16 radix);
uint16 NWSTRLEN(const char* text);

/* Unicode rule tables. A handle names one loaded table and the load that made it: it is only handed
 * back, never read through, so a released table's handle stays refused when its memory is reused. */
int16 NWInitUnicodeTables(int16 country, int16 codePage);
int16 NWFREEUNICODETABLES(void);
int16 NWGETLOCALTOUNICODEHANDLE(void** handle);
int16 NWGETUNICODETOLOCALHANDLE(void** handle);
int16 NWGETMONOCASEHANDLE(void** handle);
int16 NWGETCOLLATIONHANDLE(void** handle);
int16 NWLOADRULETABLE(const char* path, void** handle);
int16 NWUNLOADRULETABLE(void* handle);
int16 GetUniFileFullPath(char* result, const char* loadDirectory, const char* fileName);
int16 GetLoadPath(char* text);
int16 NWUniOpenReadOnly(uint16* fileHandle, const char* path);
int16 NWUniRead(uint16 fileHandle, void* buffer, uint16* count);
int16 NWUniClose(uint16 fileHandle);

/* Unicode conversion */
int16 NWLOCALTOUNICODE(void* handle, unicode* out, uint16 maxLen, const char* in, unicode substitute,
                       uint16* len);
int16 NWUNICODETOLOCAL(void* handle, char* out, uint16 maxLen, const unicode* in, uint16 substitute,
                       uint16* len);
int16 NWUNICODETOMONOCASE(void* handle, unicode* out, uint16 maxLen, const unicode* in, uint16* len);
int16 NWUNICODETOCOLLATION(void* handle, unicode* out, uint16 maxLen, const unicode* in, unicode substitute,
                           uint16* len);

#ifdef __cplusplus
}
static_assert(sizeof(LCONV) == 119, "LCONV members without gaps");
static_assert(sizeof(CountryInfoBuffer) == 41, "the 6501h layout");
#endif

#endif
