// Conversions over a pretend rule-table set: ASCII maps 1:1 between the code page and Unicode, other
// bytes and characters have no mapping and no default; monocase folds a-z to A-Z and U+00DF to "SS".
#include "dscodes.h"
#include "names/doubles.h"

namespace namesdouble {
namespace {
bool tablesLoaded = true;
int tableBody = 0;  // what the handles point at
}  // namespace

void setTablesLoaded(bool loaded) { tablesLoaded = loaded; }
void resetLocale() { tablesLoaded = true; }

// Both results follow the one flag, so all three handle calls succeed or fail together. When the
// tables are off the handle is also set to null, so a conversion that is given it fails with the
// same code.
int16 handleOut(void** handle) {
    *handle = tablesLoaded ? &tableBody : nullptr;
    return tablesLoaded ? NW_SUCCESS : RULE_TABLE_INVALID_HANDLE;
}

}  // namespace namesdouble

extern "C" {

int16 NWGETLOCALTOUNICODEHANDLE(void** handle) { return namesdouble::handleOut(handle); }
int16 NWGETUNICODETOLOCALHANDLE(void** handle) { return namesdouble::handleOut(handle); }
int16 NWGETMONOCASEHANDLE(void** handle) { return namesdouble::handleOut(handle); }

// maxLen is the room in characters, terminator included. With maxLen 3 and input "abcd" the output
// is "ab" and its terminator, *len is 3, and the cut is still reported as success.
int16 NWLOCALTOUNICODE(void* handle, unicode* output, uint16 maxLen, const char* input, unicode substitute,
                       uint16* len) {
    *len = 0;
    if (handle == nullptr) return RULE_TABLE_INVALID_HANDLE;
    // With no room there is not even space for a terminator, so output stays untouched and *len
    // stays 0.
    if (maxLen == 0) return NW_SUCCESS;
    int16 code = NW_SUCCESS;
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    for (; *in != 0 && maxLen > 1; ++in, --maxLen) {
        unicode c = *in < 0x80 ? *in : substitute;
        // A substitute of 0 stands for having no default. The break keeps what was converted so
        // far: "A\x80B" gives "A", terminated, with *len 2 and RULE_NO_MAPPING.
        if (c == 0) {
            code = RULE_NO_MAPPING;
            break;
        }
        *output++ = c;
        ++*len;
    }
    *output = 0;
    ++*len;
    return code;
}

int16 NWUNICODETOLOCAL(void* handle, char* output, uint16 maxLen, const unicode* input, uint16 substitute,
                       uint16* len) {
    *len = 0;
    if (handle == nullptr) return RULE_TABLE_INVALID_HANDLE;
    if (maxLen == 0) return NW_SUCCESS;
    int16 code = NW_SUCCESS;
    for (; *input != 0 && maxLen > 1; ++input, --maxLen) {
        // Only the low byte of substitute is used, so a value such as 0x0100 counts as having
        // none.
        const unsigned char b = *input < 0x80 ? static_cast<unsigned char>(*input) : (substitute & 0xFF);
        if (b == 0) {
            code = RULE_NO_MAPPING;
            break;
        }
        *output++ = static_cast<char>(b);
        ++*len;
    }
    *output = 0;
    ++*len;
    return code;
}

int16 NWUNICODETOMONOCASE(void* handle, unicode* output, uint16 maxLen, const unicode* input, uint16* len) {
    *len = 0;
    if (handle == nullptr) return RULE_TABLE_INVALID_HANDLE;
    if (maxLen == 0) return NW_SUCCESS;
    for (; *input != 0 && maxLen > 1; ++input) {
        const unicode c = *input;
        if (c == 0xDF) {
            if (maxLen == 2) {  // two characters do not fit beside the terminator
                *output = 0;
                return NW_SUCCESS;
            }
            *output++ = 'S';
            *output++ = 'S';
            // The two letters take two places: a room of 3 drops to 1, which ends the loop with
            // the last place kept for the terminator.
            maxLen -= 2;
            *len += 2;
            continue;
        }
        *output++ = (c >= 'a' && c <= 'z') ? static_cast<unicode>(c - 0x20) : c;
        --maxLen;
        ++*len;
    }
    *output = 0;
    ++*len;
    return NW_SUCCESS;
}

}  // extern "C"
