// The four process-wide rule tables of a country and code page: set-up, the use count, the getters
// and the release.
#include <cstring>
#include <initializer_list>

#include "ds_locale.h"
#include "dscodes.h"
#include "locale/locale_internal.h"

namespace dslocale {
namespace {

constexpr std::size_t kPathBuffer = 256;
constexpr std::size_t kFileNameBuffer = 14;
constexpr int16 kLargestCountry = 999;  // three digits: the file names' extension

void* localToUniHandle = nullptr;
void* uniToLocalHandle = nullptr;
void* compareHandle = nullptr;
void* monoHandle = nullptr;
int16 loaded = 0;
int16 loadedCountry = 0;
int16 loadedCodePage = 0;

struct TableFile {
    void** handle;
    const char* prefix;
    bool codePageFirst;  // "p_UNI." rather than "UNI_p."
};

// In the order they are loaded.
const TableFile kTableFiles[] = {
    {&uniToLocalHandle, "UNI_", false},
    {&compareHandle, "UNI_COL.", false},
    {&monoHandle, "UNI_MON.", false},
    {&localToUniHandle, "_UNI.", true},
};

// "UNI_437.001", "UNI_COL.001", "UNI_MON.001", "437_UNI.001": 13 characters at most with a
// non-negative code page and a three-digit country.
void fileName(const TableFile& f, const char* codePage, const char* country, char* out) {
    out[0] = '\0';
    if (f.codePageFirst) {
        std::strcat(out, codePage);
        std::strcat(out, f.prefix);
    } else {
        std::strcat(out, f.prefix);
        if (std::strcmp(f.prefix, "UNI_") == 0) {
            std::strcat(out, codePage);
            std::strcat(out, ".");
        }
    }
    std::strcat(out, country);
}

void countryText(int16 country, char* out) {
    char digits[8];
    NWITOA(country, digits, 10);
    std::size_t n = std::strlen(digits);
    static constexpr char kZeros[] = "000";
    std::strcpy(out, &kZeros[n < 3 ? n : 3]);  // the zeros that fill it to three digits
    std::strcat(out, digits);
}

int16 getHandle(void* handle, void** out) {
    *out = handle;
    return handle != nullptr ? int16{0} : RULE_TABLE_INVALID_HANDLE;
}

void unloadAll() {
    for (void** h : {&localToUniHandle, &uniToLocalHandle, &compareHandle, &monoHandle}) {
        if (*h != nullptr) NWUNLOADRULETABLE(*h);
        *h = nullptr;
    }
}

}  // namespace

#if DSPASS_TEST_SWITCHES
namespace testing {
void resetLocaleTablesAndState();
void resetLconv();

void resetLocaleState() {
    unloadAll();
    loaded = 0;
    loadedCountry = 0;
    loadedCodePage = 0;
    resetLocaleTablesAndState();
    resetLconv();
    DosMajorVersion = 0;
    DosMinorVersion = 0;
}
}  // namespace testing
#endif

}  // namespace dslocale

extern "C" {

int16 NWInitUnicodeTables(int16 country, int16 codePage) {
    using namespace dslocale;
    if (loaded != 0) {
        if (country != loadedCountry || codePage != loadedCodePage) return TABLES_LOADED_OTHER_LOCALE;
        ++loaded;
        return 0;
    }
    // No DOS file name can carry a negative code page or a country past three digits.
    if (codePage < 0 || country < 0 || country > kLargestCountry) return RULE_FILE_NOT_FOUND;
    loadedCountry = country;
    loadedCodePage = codePage;
    char codePageText[8];
    NWITOA(codePage, codePageText, 10);
    char countryDigits[8];
    countryText(country, countryDigits);
    char loadPath[kPathBuffer];
    GetLoadPath(loadPath);
    for (const TableFile& f : kTableFiles) {
        char name[kFileNameBuffer];
        fileName(f, codePageText, countryDigits, name);
        char path[kPathBuffer];
        int16 rc = GetUniFileFullPath(path, loadPath, name);
        if (rc == 0) rc = NWLOADRULETABLE(path, f.handle);
        if (rc != 0) {
            unloadAll();  // a half set would be lost: the release does nothing until set-up succeeds
            return rc;
        }
    }
    ++loaded;
    return 0;
}

int16 NWFREEUNICODETABLES(void) {
    using namespace dslocale;
    if (loaded == 0) return 0;
    if (--loaded > 0) return 0;
    if (localToUniHandle == nullptr) return 0;
    unloadAll();
    return 0;
}

int16 NWGETLOCALTOUNICODEHANDLE(void** handle) { return dslocale::getHandle(dslocale::localToUniHandle, handle); }
int16 NWGETUNICODETOLOCALHANDLE(void** handle) { return dslocale::getHandle(dslocale::uniToLocalHandle, handle); }
int16 NWGETMONOCASEHANDLE(void** handle) { return dslocale::getHandle(dslocale::monoHandle, handle); }
int16 NWGETCOLLATIONHANDLE(void** handle) { return dslocale::getHandle(dslocale::compareHandle, handle); }

}  // extern "C"
