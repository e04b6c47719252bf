// The lookup index the loader builds behind a table's body: every lookup through it answers as the
// plain search over the body does, for the keys a table holds and for those it does not, and lists
// it cannot index (unsorted, a key twice, a count past the body) load as they always did.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ds_locale.h"
#include "dscodes.h"
#include "locale/locale_fixture.h"
#include "locale/locale_internal.h"
#include "locale/rule_index.h"
#include "locale/rule_lookup.h"
#include "platform/dos/dos_paths.h"
#include "platform/far_heap.h"

namespace {

using dstest::LocaleTest;
using rule_tables::Bytes;

class RuleIndex : public LocaleTest {
protected:
    void SetUp() override {
        LocaleTest::SetUp();
        startDos(81, 932);
    }
    void TearDown() override {
        for (void* h : handles_) NWUNLOADRULETABLE(h);
        LocaleTest::TearDown();
    }
    void* keep(void* h) {
        if (h != nullptr) handles_.push_back(h);
        return h;
    }
    void* loadPath(const std::string& dosPath) {
        void* h = nullptr;
        EXPECT_EQ(NWLOADRULETABLE(dosPath.c_str(), &h), 0) << dosPath;
        return keep(h);
    }
    void* loadBuilt(const std::string& name) {
        return loadPath(platform::dos::dosPathOf(dstest::nlsDirectory() / name));
    }
    // The same body in a block of its own with no index: the plain lookups.
    void* plainCopy(void* handle) {
        const dslocale::LiveTable table = dslocale::liveTable(handle);
        auto* copy = static_cast<uint8*>(farmalloc(table.length));
        std::memcpy(copy, table.body, table.length);
        void* registered = dslocale::registerTable(copy, table.length);
        EXPECT_NE(registered, nullptr);
        return keep(registered);
    }
    std::vector<void*> handles_;
};

dslocale::Body bodyOf(void* handle) {
    const dslocale::LiveTable table = dslocale::liveTable(handle);
    return dslocale::Body{table.body, static_cast<uint32>(table.length)};
}

// Sub-table i decoded, with the index the tail holds for it.
dslocale::SubTable indexedSub(void* handle, int i) {
    const dslocale::LiveTable table = dslocale::liveTable(handle);
    dslocale::Body body = bodyOf(handle);
    auto s = dslocale::decodeSubTable(body, body.bytes[dslocale::kBodyKind],
                                      body.word(dslocale::kBodyOffsets + 2 * static_cast<uint32>(i)));
    dslocale::attachIndex(body.bytes + table.length, table.indexRoom, i, s);
    return s;
}

int subTableCount(void* handle) { return static_cast<int16>(bodyOf(handle).word(dslocale::kBodyCount)); }

// Every Unicode character on its own (no substitute, so a missing mapping shows), then all of them
// in long runs (the proven-tree paths), through both tables.
void expectSameFromUnicode(void* indexed, void* plain) {
    for (uint32 c = 1; c <= 0xFFFF; ++c) {
        unicode in[2] = {static_cast<unicode>(c), 0};
        char a[4] = {}, b[4] = {};
        uint16 la = 0, lb = 0;
        int16 ra = NWUNICODETOLOCAL(indexed, a, 4, in, 0, &la);
        int16 rb = NWUNICODETOLOCAL(plain, b, 4, in, 0, &lb);
        ASSERT_EQ(ra, rb) << std::hex << c;
        ASSERT_EQ(la, lb) << std::hex << c;
        ASSERT_EQ(std::memcmp(a, b, la), 0) << std::hex << c;
    }
    std::vector<unicode> run;
    for (uint32 c = 1; c <= 0xFFFF; ++c) run.push_back(static_cast<unicode>(c));
    for (std::size_t at = 0; at < run.size(); at += 4096) {
        std::vector<unicode> piece(run.begin() + static_cast<long>(at),
                                   run.begin() + static_cast<long>(std::min(at + 4096, run.size())));
        piece.push_back(0);
        std::vector<char> a(2 * piece.size() + 1), b(a.size());
        uint16 la = 0, lb = 0;
        auto room = static_cast<uint16>(a.size());
        EXPECT_EQ(NWUNICODETOLOCAL(indexed, a.data(), room, piece.data(), '?', &la),
                  NWUNICODETOLOCAL(plain, b.data(), room, piece.data(), '?', &lb));
        ASSERT_EQ(la, lb);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), la), 0) << "run from " << at;
    }
}

// Every lead byte with every trail byte, through both tables.
void expectSameToUnicode(void* indexed, void* plain) {
    for (uint32 lead = 1; lead <= 0xFF; ++lead) {
        for (uint32 trail = 0; trail <= 0xFF; ++trail) {
            char in[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            unicode a[4] = {}, b[4] = {};
            uint16 la = 0, lb = 0;
            ASSERT_EQ(NWLOCALTOUNICODE(indexed, a, 4, in, 0, &la), NWLOCALTOUNICODE(plain, b, 4, in, 0, &lb));
            ASSERT_EQ(la, lb);
            ASSERT_EQ(std::memcmp(a, b, 2u * la), 0) << std::hex << lead << ' ' << trail;
        }
    }
}

// Every 16-bit key through each indexed list, against the binary search over the whole list.
int expectListsAgree(void* handle) {
    int indexed = 0;
    dslocale::Body body = bodyOf(handle);
    for (int i = 0; i < subTableCount(handle) && i < dslocale::kIndexedSubTables; ++i) {
        dslocale::SubTable s = indexedSub(handle, i);
        if (s.rankGroups == nullptr) continue;
        ++indexed;
        for (uint32 key = 0; key <= 0xFFFF; ++key) {
            if (dslocale::wordListFind(body, s, key) != dslocale::listFind(body, s, key)) {
                ADD_FAILURE() << "sub-table " << i << " key " << std::hex << key;
                return indexed;
            }
        }
    }
    return indexed;
}

struct BuiltTable {
    const char* name;
    bool fromUnicode;
};

TEST_F(RuleIndex, BuiltDoubleByteTablesAnswerAsThePlainLookups) {
    const BuiltTable tables[] = {{"UNI_932.081", true}, {"932_UNI.081", false}, {"UNI_936.086", true},
                                 {"936_UNI.086", false}};
    int indexedLists = 0;
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        void* indexed = loadBuilt(t.name);
        ASSERT_NE(indexed, nullptr);
        void* plain = plainCopy(indexed);
        indexedLists += expectListsAgree(indexed);
        if (t.fromUnicode) expectSameFromUnicode(indexed, plain);
        else expectSameToUnicode(indexed, plain);
    }
    EXPECT_GE(indexedLists, 3);  // the two long lists to local bytes and the one of 936 to Unicode
}

// A Unicode-to-local list sub-table written by hand, keys and results as given, its count field as
// given too.
Bytes handList(const std::vector<uint16_t>& keys, uint16_t countField) {
    Bytes b{2, 1, 0, 1, static_cast<uint8_t>(countField & 0xFF), static_cast<uint8_t>(countField >> 8)};
    for (uint16_t k : keys) {
        b.push_back(static_cast<uint8_t>(k & 0xFF));
        b.push_back(static_cast<uint8_t>(k >> 8));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) b.push_back(static_cast<uint8_t>(0x40 + i % 64));
    return b;
}

std::vector<uint16_t> ascending(std::size_t n, uint16_t from = 0x4E00) {
    std::vector<uint16_t> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(static_cast<uint16_t>(from + 3 * i));
    return keys;
}

// A last list that makes the body large enough for the loader to give it a start map.
Bytes filler() { return handList(ascending(1600, 0x6000), 1600); }

bool hasStartMap(void* handle) {
    const dslocale::LiveTable table = dslocale::liveTable(handle);
    return dslocale::startMap(table.body + table.length, table.indexRoom) != nullptr;
}

struct ListCase {
    const char* why;
    std::vector<uint16_t> keys;
    int countChange;  // the count field against the keys written
    bool indexed;
};

TEST_F(RuleIndex, ListsItCannotIndexLoadAndConvertAsBefore) {
    auto unsorted = ascending(40);
    std::swap(unsorted[10], unsorted[30]);
    auto twice = ascending(40);
    twice[21] = twice[20];
    const ListCase cases[] = {
        {"sorted and long enough: indexed", ascending(40), 0, true},
        {"too short to be worth an index", ascending(8), 0, false},
        {"two keys out of order: the binary search's own answers stand", unsorted, 0, false},
        {"a key twice: which entry the search finds is its own affair", twice, 0, false},
        {"count past the body: the list is never read", ascending(40), 4000, false},
        {"negative count: the list is never read", ascending(40), 0x8000 - 40, false},
    };
    enter(scratch("lists"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A tree in front, so that the start map has a choice to make too.
        auto subs = rule_tables::encodeEntries({2, 1, 0, 2, 1}, {{0x41, 0x41}, {0x4E03, 0x21}});
        subs.push_back(handList(c.keys, static_cast<uint16_t>(c.keys.size() + c.countChange)));
        subs.push_back(filler());
        dstest::writeBytes("T.TAB", dstest::ruleFile(2, 0, subs));
        void* indexed = loadPath("T.TAB");
        ASSERT_NE(indexed, nullptr);
        EXPECT_TRUE(hasStartMap(indexed));
        EXPECT_EQ(indexedSub(indexed, 1).rankGroups != nullptr, c.indexed);
        void* plain = plainCopy(indexed);
        expectListsAgree(indexed);
        expectSameFromUnicode(indexed, plain);
        NWUNLOADRULETABLE(plain);
        NWUNLOADRULETABLE(indexed);
        handles_.clear();
    }
}

TEST_F(RuleIndex, FailedLoadKeepsNoBlock) {
    enter(scratch("bad"));
    auto subs = rule_tables::encodeEntries({2, 1, 0, 2, 1}, {{0x41, 0x41}});
    subs.push_back(handList(ascending(40), 40));
    auto file = dstest::ruleFile(2, 0, subs);
    file[128 + 5] ^= 1;  // the body's own length no longer matches the header's
    dstest::writeBytes("T.TAB", file);
    auto before = platform::farHeapStats().liveBlocks;
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(NWLOADRULETABLE("T.TAB", &h), RULE_FILE_CORRUPT);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(platform::farHeapStats().liveBlocks, before);
}

}  // namespace

namespace {

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

// A tree to one byte of the given widths in which every inner node's entries all lead to one node of
// the next level, and the one leaf holds byte j + 1 at every third j.
Bytes sharedTree(const std::vector<uint8_t>& widths, uint8_t byteOrder) {
    Bytes b{2, 1, byteOrder, 2, static_cast<uint8_t>(widths.size())};
    b.insert(b.end(), widths.begin(), widths.end());
    uint32_t next = 0;
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        uint32_t entries = 1u << widths[l];
        next += entries;
        for (uint32_t j = 0; j < entries; ++j) put16(b, next);
    }
    for (uint32_t j = 0; j < (1u << widths.back()); ++j) b.push_back(j % 3 == 0 ? static_cast<uint8_t>(j + 1) : 0);
    return b;
}

struct TreeCase {
    const char* why;
    std::vector<uint8_t> widths;
    uint8_t byteOrder;
};

TEST_F(RuleIndex, StartMapFollowsTreesOfEveryShape) {
    const TreeCase cases[] = {
        {"widths add up to 16", {8, 8}, 0},
        {"key bytes exchanged", {8, 8}, 1},
        {"widths add up to 8: the high byte is ignored", {4, 4}, 0},
        {"widths add up to 20: the first field is always 0", {4, 8, 8}, 1},
        {"one level of 12 bits", {12}, 0},
    };
    enter(scratch("trees"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<Bytes> subs{sharedTree(c.widths, c.byteOrder), handList(ascending(40), 40), filler()};
        dstest::writeBytes("T.TAB", dstest::ruleFile(2, 0, subs));
        void* indexed = loadPath("T.TAB");
        ASSERT_NE(indexed, nullptr);
        EXPECT_TRUE(hasStartMap(indexed));
        void* plain = plainCopy(indexed);
        expectSameFromUnicode(indexed, plain);
        NWUNLOADRULETABLE(plain);
        NWUNLOADRULETABLE(indexed);
        handles_.clear();
    }
}

}  // namespace
