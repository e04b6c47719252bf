#include "locale/unicode_strings.h"

#include "ds_unicode.h"
#include "dscodes.h"

// Monocase conversion and its table handle, from the conversion layer.
extern "C" {
int16 NWUNICODETOMONOCASE(void* handle, unicode* output, uint16 maxLen, const unicode* input, uint16* len);
int16 NWGETMONOCASEHANDLE(void** handle);
}

unicode UniMonoChar(unicode c) {
    void* handle = nullptr;
    if (NWGETMONOCASEHANDLE(&handle) != NW_SUCCESS || handle == nullptr) return c;
    const unicode input[2] = {c, 0};
    unicode output[2] = {c, 0};
    uint16 len = 0;
    // Without a usable table nothing is written and the comparison falls back to plain code values.
    if (NWUNICODETOMONOCASE(handle, output, 2, input, &len) != NW_SUCCESS) return c;
    return output[0];
}

namespace {

// One position of a folded comparison: its difference, and whether the comparison ends there.
struct FoldedStep {
    int16 difference;
    bool last;
};

FoldedStep compareFolded(unicode c1, unicode c2) {
    const unicode a = UniMonoChar(c1);
    const unicode b = UniMonoChar(c2);
    if (a != b) return {static_cast<int16>(static_cast<uint16>(a - b)), true};
    // A character that folds to two comes back as 0, like a terminator; against the other string's
    // terminator it is still a character more, so the longer string sorts last.
    if (c1 == 0 || c2 == 0) return {static_cast<int16>(c1 == c2 ? 0 : c1 == 0 ? -1 : 1), true};
    return {0, false};
}

}  // namespace

extern "C" {

unicode* UNICPY(unicode* destination, const unicode* source) {
    unicode* d = destination;
    while ((*d++ = *source++) != 0) {
    }
    return destination;
}

unicode* UNICAT(unicode* destination, const unicode* source) {
    UNICPY(destination + UNILEN(destination), source);
    return destination;
}

unicode* UNINCPY(unicode* destination, const unicode* source, int16 n) {
    int16 copied = 0;
    while (copied < n && source[copied] != 0) {
        destination[copied] = source[copied];
        ++copied;
    }
    if (copied < n) destination[copied] = 0;
    return destination;
}

unicode* UNINCAT(unicode* destination, const unicode* source, int16 n) {
    unicode* d = destination + UNILEN(destination);
    int16 copied = 0;
    while (copied < n && source[copied] != 0) {
        d[copied] = source[copied];
        ++copied;
    }
    d[copied] = 0;
    return destination;
}

int16 UNILEN(const unicode* string) {
    int16 length = 0;
    while (string[length] != 0) ++length;
    return length;
}

int16 UNISIZE(const unicode* string) { return static_cast<int16>((UNILEN(string) + 1) * 2); }

unicode* UNICHR(const unicode* string, unicode c) {
    for (;; ++string) {
        if (*string == c) return const_cast<unicode*>(string);
        if (*string == 0) return nullptr;
    }
}

unicode* UNIPBRK(const unicode* string, const unicode* set) {
    for (; *string != 0; ++string) {
        for (const unicode* s = set; *s != 0; ++s) {
            if (*s == *string) return const_cast<unicode*>(string);
        }
    }
    return nullptr;
}

// Both walks stop at either terminator: a character that folds to 0 must not carry the walk past the
// end of the other string.
int16 UNIICMP(const unicode* string1, const unicode* string2) {
    for (;; ++string1, ++string2) {
        const FoldedStep step = compareFolded(*string1, *string2);
        if (step.last) return step.difference;
    }
}

int16 UNINICMP(const unicode* string1, const unicode* string2, int16 n) {
    for (int16 i = 0; i < n; ++i) {
        const FoldedStep step = compareFolded(string1[i], string2[i]);
        if (step.last) return step.difference;
    }
    return 0;
}

}  // extern "C"
