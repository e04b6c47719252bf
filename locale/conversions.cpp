// The four conversions over the rule tables: local text to Unicode and back, monocase and collation.
#include <cstring>

#include "ds_locale.h"
#include "dscodes.h"
#include "locale/locale_internal.h"
#include "locale/rule_index.h"
#include "locale/rule_lookup.h"

namespace dslocale {
namespace {

// Tied to the number of sub-tables the index covers, so open never attaches an index to a
// sub-table it does not cache.
constexpr int kCachedSubTables = kIndexedSubTables;

// Only the low 16 bits count: 0x0041 becomes 0x4100. Sub-tables marked swapped need their keys
// turned round this way before a lookup.
uint16 swap16(uint32 v) { return static_cast<uint16>((v & 0xFF) << 8 | (v >> 8 & 0xFF)); }

// The table behind a handle, its kind checked; the sub-tables are decoded once for the whole text.
class Table {
public:
    // The checks run from handle to magic to kind, so a dead handle and a live table of the wrong
    // kind get different codes. The conversions call this before they look at maxLen, so a bad
    // handle is reported even when there is no room for output.
    int16 open(void* handle, uint8 kind, bool longText = false) {
        const LiveTable table = liveTable(handle);
        if (table.body == nullptr) return RULE_TABLE_INVALID_HANDLE;
        const std::size_t length = table.length;
        const std::size_t room = table.indexRoom;
        body_ = Body{table.body, static_cast<uint32>(length)};
        if (std::memcmp(body_.bytes, kRuleMagic, sizeof kRuleMagic) != 0) return RULE_TABLE_INVALID_HANDLE;
        if (body_.bytes[kBodyKind] != kind) return RULE_TABLE_WRONG_KIND;
        kind_ = kind;
        defaultCharacter_ = body_.word(kBodyDefault);
        int16 count = static_cast<int16>(body_.word(kBodyCount));
        // A count that is zero or negative, or whose offsets (two bytes each, so 6 bytes for a
        // count of 3) run past the body, leaves no sub-tables. The open still succeeds, and every
        // character then takes the conversion's fallback.
        count_ = count > 0 && body_.has(kBodyOffsets, 2u * static_cast<uint32>(count)) ? count : 0;
        for (int i = 0; i < count_ && i < kCachedSubTables; ++i) {
            cached_[i] = decode(i);
            // The index lies in the room behind the body, hence the start at bytes + length.
            attachIndex(body_.bytes + length, room, i, cached_[i]);
            if (longText) proveDirect(body_, cached_[i]);
        }
        // May be null; firstFor then starts the search at the first sub-table.
        startMap_ = startMap(body_.bytes + length, room);
        return 0;
    }

    int count() const { return count_; }
    // The first sub-table, when it is a proven tree that the quick path can try.
    const SubTable* quick() const { return count_ > 0 && cached_[0].direct ? &cached_[0] : nullptr; }
    const Body& body() const { return body_; }
    uint16 defaultCharacter() const { return defaultCharacter_; }
    // The first sub-table that may yield for Unicode character c (Unicode-to-local tables).
    int firstFor(uint16 c) const { return startMap_ != nullptr ? startMap_[c >> kStartBlockBits] : 0; }

    // Sub-tables past the cached ones are decoded as they are tried.
    const SubTable& sub(int i) const {
        // A reference to an uncached sub-table points at scratch_ and holds only until the next
        // such call, so finish with one before asking for another. These sub-tables skip
        // attachIndex and proveDirect.
        if (i < kCachedSubTables) return cached_[i];
        scratch_ = decode(i);
        return scratch_;
    }

private:
    SubTable decode(int i) const {
        return decodeSubTable(body_, kind_, body_.word(kBodyOffsets + 2 * static_cast<uint32>(i)));
    }

    Body body_{nullptr, 0};
    uint8 kind_ = 0;
    uint16 defaultCharacter_ = 0;
    int count_ = 0;
    SubTable cached_[kCachedSubTables];
    const uint8* startMap_ = nullptr;
    mutable SubTable scratch_;
};

constexpr std::size_t kLongText = 64;  // from this length on, proving the trees pays

// Reads no further than the terminator: a text of 63 characters is short, one of 64 is long. It
// runs before the handle is checked, so the text must be readable even when the handle is bad.
template <typename T>
bool isLong(const T* text) {
    for (std::size_t i = 0; i < kLongText; ++i)
        if (text[i] == 0) return false;
    return true;
}

// The body offset of the tree's result for key, or 0.
uint32 treeResult(const Body& body, const SubTable& s, uint32 key) {
    // directFind is kept for trees with direct set; treeFind serves the others.
    return s.direct ? directFind(body, s, key) : treeFind(body, s, key);
}

// The list index of key, or -1.
int32 listIndex(const Body& body, const SubTable& s, uint32 key) {
    return s.keySize == 2 ? wordListFind(body, s, key) : listFind(body, s, key);
}

// The fallback character: the caller's substitute, else the table's default, else none (0).
uint16 fallback(uint16 substitute, uint16 defaultCharacter) {
    return substitute != 0 ? substitute : defaultCharacter;
}

// One character of local text: the Unicode result and the bytes it took, or 0.
uint16 localCharacter(const Table& t, const uint8* in, uint32& consumed) {
    // Sub-tables are tried in table order and the first non-zero result wins, so a zero from one
    // still leaves the later ones a chance.
    for (int i = 0; i < t.count(); ++i) {
        const SubTable& s = t.sub(i);
        if (!s.usable) continue;
        uint32 key = in[0];
        consumed = 1;
        if (s.keySize != 1) {
            if (in[1] == 0) continue;  // a two-byte key may not swallow the terminator
            // Bytes 0x81 0x40 give the key 0x8140 when swapped, else 0x4081.
            key = s.swapped ? static_cast<uint32>(in[0]) << 8 | in[1] : static_cast<uint32>(in[1]) << 8 | in[0];
            consumed = 2;
        }
        uint16 result = 0;
        if (s.tree) {
            uint32 at = treeResult(t.body(), s, key);
            if (at != 0) result = t.body().word(at);
        } else {
            int32 index = listIndex(t.body(), s, key);
            if (index >= 0) result = t.body().word(s.results + 2 * static_cast<uint32>(index));
        }
        if (result != 0) return result;
    }
    return 0;
}

// One Unicode character in local bytes: the bytes written to word (first byte low) and their number.
int localBytes(const Table& t, uint16 c, uint16& bytes) {
    // Starting at the map's entry passes over sub-tables that cannot yield for c; the order of the
    // rest is unchanged.
    for (int i = t.firstFor(c); i < t.count(); ++i) {
        const SubTable& s = t.sub(i);
        if (!s.usable) continue;
        uint32 key = s.swapped ? swap16(c) : c;
        if (s.tree) {
            uint32 at = treeResult(t.body(), s, key);
            if (at == 0) continue;
            bytes = s.resultSize == 1 ? t.body().bytes[at] : t.body().word(at);
            // A zero from a tree counts as no mapping and the search goes on; a list match below
            // is final whatever its value.
            if (bytes != 0) return s.resultSize;
        } else {
            int32 index = listIndex(t.body(), s, key);
            if (index < 0) continue;
            uint32 at = s.results + static_cast<uint32>(index) * s.resultSize;
            bytes = s.resultSize == 1 ? t.body().bytes[at] : t.body().word(at);
            return s.resultSize;
        }
    }
    return 0;
}

// The outcome of one lookup: what to store and how far to move in the input. With no yield
// consumed stays 1, so the caller's fallback replaces exactly one character.
struct UnicodeYield {
    int written = 0;  // 0: no sub-table yields
    int consumed = 1;
    uint16 out[2] = {};
};

// Monocase and collation share the lookup: a character or a pair of characters in, one or two out.
UnicodeYield unicodeCharacter(const Table& t, const unicode* in) {
    UnicodeYield y;
    for (int i = 0; i < t.count(); ++i) {
        const SubTable& s = t.sub(i);
        if (!s.usable) continue;
        if (s.keySize == 4) {
            if (in[1] == 0) continue;  // a pair may not swallow the terminator
            // For the pair 0x0063, 0x0068 the key is 0x63006800 when swapped, else 0x00680063.
            uint32 key = s.swapped ? static_cast<uint32>(swap16(in[0])) << 16 | swap16(in[1])
                                   : static_cast<uint32>(in[1]) << 16 | in[0];
            int32 index = listFind(t.body(), s, key);
            if (index < 0) continue;
            y.out[0] = t.body().word(s.results + 2 * static_cast<uint32>(index));
            y.written = 1;
            y.consumed = 2;
            return y;
        }
        uint32 key = s.swapped ? swap16(in[0]) : in[0];
        uint32 at = 0;
        if (s.tree) {
            at = treeResult(t.body(), s, key);
            if (at == 0) continue;
        } else {
            int32 index = listIndex(t.body(), s, key);
            if (index < 0) continue;
            at = s.results + static_cast<uint32>(index) * s.resultSize;
        }
        y.out[0] = t.body().word(at);
        // A four-byte result holds two characters, the second one word further on.
        y.out[1] = s.resultSize == 4 ? t.body().word(at + 2) : uint16{0};
        // A tree entry is passed over only when all of its result is zero; a list match is kept
        // even then.
        if (s.tree && y.out[0] == 0 && y.out[1] == 0) continue;
        y.written = s.resultSize == 4 ? 2 : 1;
        y.consumed = 1;
        return y;
    }
    return y;
}

// The two differ only when no sub-table yields: monocase keeps the character itself, collation
// takes the substitute or the table's default.
enum class Fold { monocase, collation };

// maxLen counts places in out with the terminator included, and *len reports the terminator too.
// Running out of room is no error: the text is cut after a whole result and 0 is returned.
int16 unicodeToUnicode(void* handle, uint8 kind, unicode* out, uint16 maxLen, const unicode* in,
                       unicode substitute, uint16* len, Fold fold) {
    *len = 0;
    Table t;
    if (int16 rc = t.open(handle, kind); rc != 0) return rc;
    // Without room not even the terminator is written, and *len stays 0.
    if (maxLen == 0) return 0;
    int16 result = 0;
    while (*in != 0 && maxLen > 1) {
        UnicodeYield y = unicodeCharacter(t, in);
        if (y.written == 0) {
            unicode c = fold == Fold::monocase ? *in : fallback(substitute, t.defaultCharacter());
            // Only collation can get here with 0, since the loop has already ruled out a zero
            // input character.
            if (c == 0) {
                // The part converted so far is still terminated and counted below, so the caller
                // gets it along with the code.
                result = RULE_NO_MAPPING;
                break;
            }
            y.out[0] = c;
            y.written = 1;
        }
        // Two characters and the terminator need three places; with two left the text ends here
        // rather than after half a result.
        if (y.written == 2 && maxLen == 2) {
            *out = 0;
            maxLen = 0;
            break;
        }
        for (int k = 0; k < y.written; ++k) *out++ = y.out[k];
        maxLen = static_cast<uint16>(maxLen - y.written);
        *len = static_cast<uint16>(*len + y.written);
        in += y.consumed;
    }
    *out = 0;
    ++*len;
    return result;
}

}  // namespace
}  // namespace dslocale

extern "C" {

// Each character tries the quick sub-table, then the full search, then the substitute or default;
// RULE_NO_MAPPING comes back only when all of these give nothing.
int16 NWLOCALTOUNICODE(void* handle, unicode* out, uint16 maxLen, const char* text, unicode substitute,
                       uint16* len) {
    using namespace dslocale;
    *len = 0;
    Table t;
    const auto* in = reinterpret_cast<const uint8*>(text);
    if (int16 rc = t.open(handle, kLocalToUnicode, isLong(in)); rc != 0) return rc;
    if (maxLen == 0) return 0;
    int16 result = 0;
    uint16 written = 0;
    const SubTable* quick = t.quick();
    while (*in != 0 && maxLen > 1) {
        // A two-byte key needs a second byte. At a lone last byte the full search runs instead,
        // where a one-byte sub-table may still match.
        if (quick != nullptr && (quick->keySize == 1 || in[1] != 0)) {
            uint32 key = quick->keySize == 1 ? in[0]
                         : quick->swapped   ? static_cast<uint32>(in[0]) << 8 | in[1]
                                            : static_cast<uint32>(in[1]) << 8 | in[0];
            uint16 c = t.body().word(directFind(t.body(), *quick, key));
            // On zero the input has not moved yet, so the full search below sees the same
            // character and may find it in a later sub-table.
            if (c != 0) {
                *out++ = c;
                in += quick->keySize;
                --maxLen;
                ++written;
                continue;
            }
        }
        uint32 consumed = 1;
        uint16 c = localCharacter(t, in, consumed);
        if (c == 0) {
            consumed = 1;  // the next byte is tried on its own
            c = fallback(substitute, t.defaultCharacter());
            if (c == 0) {
                result = RULE_NO_MAPPING;
                break;
            }
        }
        *out++ = c;
        in += consumed;
        --maxLen;
        ++written;
    }
    *out = 0;
    *len = static_cast<uint16>(written + 1);
    return result;
}

// Here maxLen and *len count bytes, terminator included, and a two-byte character is never split
// at the end of the room.
int16 NWUNICODETOLOCAL(void* handle, char* text, uint16 maxLen, const unicode* in, uint16 substitute,
                       uint16* len) {
    using namespace dslocale;
    *len = 0;
    Table t;
    if (int16 rc = t.open(handle, kUnicodeToLocal, isLong(in)); rc != 0) return rc;
    if (maxLen == 0) return 0;
    auto* out = reinterpret_cast<uint8*>(text);
    int16 result = 0;
    uint16 written = 0;
    const SubTable* quick = t.quick();
    // The quick step writes one byte and looks up the character as it stands, so two-byte results
    // and swapped keys are left to localBytes.
    if (quick != nullptr && (quick->resultSize != 1 || quick->swapped)) quick = nullptr;
    while (*in != 0 && maxLen > 1) {
        // A start past 0 means the first sub-table cannot yield for this character, so the quick
        // try would be wasted.
        if (quick != nullptr && t.firstFor(*in) == 0) {
            uint8 b = t.body().bytes[directFind(t.body(), *quick, *in)];
            if (b != 0) {
                *out++ = b;
                ++in;
                --maxLen;
                ++written;
                continue;
            }
        }
        uint16 c = *in++;
        uint16 bytes = 0;
        int n = localBytes(t, c, bytes);
        if (n == 0) {
            // Only the low byte of the substitute serves: 0x0100 counts as none, and the default
            // is tried.
            uint8 b = static_cast<uint8>(substitute & 0xFF);
            if (b == 0 && t.defaultCharacter() != 0) b = static_cast<uint8>(t.defaultCharacter() & 0xFF);
            else if (b == 0) {
                result = RULE_NO_MAPPING;
                break;
            }
            bytes = b;
            n = 1;
        }
        if (n == 2 && maxLen == 2) {
            *out = 0;
            maxLen = 0;
            break;
        }
        // The low byte goes out first: 0x4081 is written as 0x81, 0x40.
        out[0] = static_cast<uint8>(bytes & 0xFF);
        if (n == 2) out[1] = static_cast<uint8>(bytes >> 8);
        out += n;
        maxLen = static_cast<uint16>(maxLen - n);
        // While the loop runs, written plus maxLen equals the room at entry, so the final length
        // with its terminator fits 16 bits.
        written = static_cast<uint16>(written + n);
    }
    *out = 0;
    *len = static_cast<uint16>(written + 1);
    return result;
}

// Passes no substitute, because monocase leaves a character without a mapping as it is.
int16 NWUNICODETOMONOCASE(void* handle, unicode* out, uint16 maxLen, const unicode* in, uint16* len) {
    return dslocale::unicodeToUnicode(handle, dslocale::kMonocase, out, maxLen, in, 0, len,
                                      dslocale::Fold::monocase);
}

int16 NWUNICODETOCOLLATION(void* handle, unicode* out, uint16 maxLen, const unicode* in, unicode substitute,
                           uint16* len) {
    return dslocale::unicodeToUnicode(handle, dslocale::kCollation, out, maxLen, in, substitute, len,
                                      dslocale::Fold::collation);
}

}  // extern "C"
