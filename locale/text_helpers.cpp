// Small text helpers: unsigned and signed numbers in a radix, and the length of a byte string.
#include "ds_locale.h"

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr uint16 kMinRadix = 2;
constexpr uint16 kMaxRadix = 36;

// Digits least significant first, then reversed in place.
void writeUnsigned(uint16 value, char* text, uint16 radix) {
    char* end = text;
    do {
        *end++ = kDigits[value % radix];
        value = static_cast<uint16>(value / radix);
    } while (value != 0);
    *end = '\0';
    for (char* a = text; a < --end; ++a) {
        char t = *a;
        *a = *end;
        *end = t;
    }
}

}  // namespace

extern "C" {

char* NWUTOA(uint16 value, char* text, uint16 radix) {
    if (text == nullptr) return text;
    if (radix < kMinRadix || radix > kMaxRadix) {
        text[0] = '\0';
        return text;
    }
    writeUnsigned(value, text, radix);
    return text;
}

char* NWITOA(int16 value, char* text, uint16 radix) {
    if (text == nullptr) return text;
    if (radix == 10 && value < 0) {
        text[0] = '-';
        NWUTOA(static_cast<uint16>(-static_cast<int32>(value)), text + 1, radix);
        return text;
    }
    return NWUTOA(static_cast<uint16>(value), text, radix);
}

uint16 NWSTRLEN(const char* text) {
    uint16 n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

}  // extern "C"
