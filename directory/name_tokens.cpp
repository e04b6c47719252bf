// The token reader every name is parsed with, and its process-wide push-back stack.
#include "ds_directory.h"
#include "directory/name_parts.h"

namespace {

constexpr int16 kPushedTokenRoom = 10;

struct PushedToken {
    int16 kind;
    const unicode* position;
};

PushedToken pushedTokens[kPushedTokenRoom];
int16 pushedTokenCount = 0;

bool isDelimiter(unicode c) { return c == '.' || c == '+' || c == '='; }

// Text tokens are cut at this length so that every length fits its int16 field.
constexpr int16 kLongestToken = 0x7FFF;

}  // namespace

int16 IsSpace(unicode c) { return (c == ' ' || c == '_') ? 1 : 0; }

extern "C" {

void INITTOKENS(void) { pushedTokenCount = 0; }

void PUSHTOKEN(int16 kind, const unicode* position) {
    if (pushedTokenCount >= kPushedTokenRoom) return;
    pushedTokens[pushedTokenCount++] = PushedToken{kind, position};
}

int16 GETTOKEN(const unicode** cursor, const unicode** tokenStart, int16* length) {
    if (pushedTokenCount > 0) {
        const PushedToken& t = pushedTokens[--pushedTokenCount];
        *tokenStart = t.position;
        return t.kind;
    }
    const unicode* start = *cursor;
    int16 kind = NDS_TOKEN_END;
    int16 taken = 0;
    while (start[taken] != 0 && taken < kLongestToken) {
        const unicode c = start[taken];
        if (isDelimiter(c)) {
            if (taken == 0) {
                kind = static_cast<int16>(c);
                ++taken;
                break;
            }
            if (start[taken - 1] != '\\') break;
        }
        kind = NDS_TOKEN_TEXT;
        ++taken;
    }
    *tokenStart = start;
    *length = taken;
    *cursor = start + taken;
    return kind;
}

}  // extern "C"
