// Writes the four rule-table files of each country and code page named on the command line:
//   make_rule_tables [--quiet] OUTPUT_DIRECTORY COUNTRY/CODEPAGE...
// Local text to Unicode and back come from iconv, monocase from ICU's simple upper-case mapping,
// collation weights from the order of ICU's root collator over the characters the code page holds.
// A table that cannot hold every mapping below 32 KiB keeps the single bytes and the code page's base
// standard first, and one summary at the end says what was left out; --quiet leaves the summary to
// whoever wrote the same tables before.
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "code_page_map.h"
#include "table_encoder.h"

namespace rule_tables {
namespace {

// Each value goes into the body's kind byte through assembleBody.
constexpr uint8_t kLocalToUnicode = 1, kUnicodeToLocal = 2, kCollation = 3, kMonocase = 4;
constexpr uint16_t kReplacementCharacter = 0xFFFD;
constexpr uint16_t kQuestionMark = 0x3F;

// Entries in the order they are given up when space runs out: the most wanted first.
struct Ranked {
    Entry entry;
    int priority;
    // The local code of the character, which decides between entries of equal priority.
    uint32_t order;
};

void rank(std::vector<Ranked>& r) {
    // Priority outweighs the code: priority 1 with code 0x9000 comes before priority 2 with code
    // 0x8140.
    std::stable_sort(r.begin(), r.end(), [](const Ranked& a, const Ranked& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
    });
}

struct Built {
    Bytes body;
    // Both counts cover only the entries handed to fit. The two conversion tables leave their
    // single-byte entries out of them, because those are in every attempt.
    std::size_t kept;
    std::size_t wanted;
};

// The body with as many of the ranked entries as fit; build() gets the first n.
std::optional<Built> fit(std::size_t wanted, const std::function<std::optional<Bytes>(std::size_t)>& build) {
    // The full table is tried first. Its failure is also what makes hi = wanted a valid upper
    // bound for the search.
    if (auto all = build(wanted)) return Built{*all, wanted, wanted};
    // The halving assumes that adding entries never makes a body fit again. With 10 wanted and
    // room for 6, it tries 5 (fits), 7 (does not) and 6 (fits), then stops with lo at 6.
    std::size_t lo = 0, hi = wanted;  // build(lo) fits, build(hi) does not
    std::optional<Bytes> best = build(0);
    // Without any ranked entry the body is still too large, so there is nothing left to give up.
    if (!best) return std::nullopt;
    while (hi - lo > 1) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (auto b = build(mid)) {
            lo = mid;
            best = std::move(b);
        } else {
            hi = mid;
        }
    }
    // best was replaced each time lo moved, so it is the body for exactly lo entries.
    return Built{*best, lo, wanted};
}

// n must not exceed r.size(); fit keeps to this because it asks for at most wanted entries.
std::vector<Entry> firstEntries(const std::vector<Ranked>& r, std::size_t n) {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(r[i].entry);
    return out;
}

std::optional<Built> localToUnicode(int codePage, const CodePageMap& map) {
    std::vector<Entry> single;
    std::vector<Ranked> pairs;
    for (auto [code, u] : map.toUnicode) {
        // Single bytes are not ranked, since they go into every attempt whole; only the pairs
        // compete for the remaining room.
        if (code < 0x100) single.push_back({code, u});
        else pairs.push_back({{code, u}, priorityOf(codePage, code, u), code});
    }
    rank(pairs);
    const SubTableKind one{1, 2, 0, 1, 2}, two{2, 2, 1, 2, 2};  // two bytes: first byte high
    return fit(pairs.size(), [&](std::size_t n) -> std::optional<Bytes> {
        // The first round lets the encoder spend some space on quicker lookup. If that body is too
        // long, the second asks for the smallest encoding before fit has to give up entries.
        for (std::size_t slack : {kSpeedSlack, std::size_t{0}}) {
            std::vector<Bytes> subs = encodeEntries(two, firstEntries(pairs, n), slack);  // before single bytes
            auto singles = encodeEntries(one, single, slack);
            subs.insert(subs.end(), singles.begin(), singles.end());
            if (auto body = assembleBody(kLocalToUnicode, kReplacementCharacter, subs)) return body;
        }
        return std::nullopt;
    });
}

std::optional<Built> unicodeToLocal(int codePage, const CodePageMap& map) {
    std::vector<Entry> single;
    std::vector<Ranked> pairs;
    for (auto [u, code] : map.fromUnicode) {
        if (code < 0x100) {
            single.push_back({u, code});
        } else {
            // Code 0x8140 becomes 0x4081, which the encoder stores low byte first as 0x81 0x40, so
            // the lead byte comes out first.
            uint32_t lowFirst = (code >> 8) | (code & 0xFF) << 8;  // the first output byte is the low one
            // Ranking uses the unswapped code, because priorityOf expects the lead byte in the
            // high half.
            pairs.push_back({{u, lowFirst}, priorityOf(codePage, code, u), code});
        }
    }
    rank(pairs);
    const SubTableKind one{2, 1, 0, 2, 1}, two{2, 2, 0, 2, 2};
    return fit(pairs.size(), [&](std::size_t n) -> std::optional<Bytes> {
        for (std::size_t slack : {kSpeedSlack, std::size_t{0}}) {
            std::vector<Bytes> subs = encodeEntries(one, single, slack);
            auto more = encodeEntries(two, firstEntries(pairs, n), slack);
            subs.insert(subs.end(), more.begin(), more.end());
            if (auto body = assembleBody(kUnicodeToLocal, kQuestionMark, subs)) return body;
        }
        return std::nullopt;
    });
}

// Takes each character's sort key from ICU, sorts by key, numbers the distinct keys from 1 upward
// and stores those numbers as weights.
std::optional<Built> collation(int codePage, const CodePageMap& map) {
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale name selects ICU's root collator.
    UCollator* root = ucol_open("", &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Each character the code page holds, with its root sort key and the local code that ranks it.
    struct Keyed {
        uint16_t u;
        std::string key;
        int priority;
        uint16_t code;
    };
    std::vector<Keyed> chars;
    std::set<uint16_t> seen;
    for (auto [code, u] : map.toUnicode) {
        // Several local codes may stand for one Unicode character. The map runs in code order, so
        // the lowest code supplies the priority and the tie-break.
        if (!seen.insert(u).second) continue;
        UChar text[1] = {static_cast<UChar>(u)};
        uint8_t key[256];
        // ICU returns the length the full key needs, which may exceed the buffer; the min below
        // keeps the copy inside it.
        int32_t n = ucol_getSortKey(root, text, 1, key, sizeof key);
        chars.push_back({u, std::string(reinterpret_cast<char*>(key), static_cast<std::size_t>(std::min<int32_t>(n, sizeof key))),
                         priorityOf(codePage, code, u), code});
    }
    ucol_close(root);
    // ICU sort keys are made to be compared byte by byte as unsigned values, and std::string's
    // comparison does just that.
    std::sort(chars.begin(), chars.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<Ranked> weights;
    uint32_t weight = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Equal keys share a weight: keys A, B, B, C get 1, 2, 2, 3. Starting at 1 matters because
        // the encoder cannot keep a zero value in a tree.
        if (i == 0 || chars[i].key != chars[i - 1].key) ++weight;
        weights.push_back({{chars[i].u, weight}, chars[i].priority, chars[i].code});
    }
    // Ranking comes after the weights are set, so dropping entries leaves the weights, and thus
    // the order, of the kept ones unchanged.
    rank(weights);
    const SubTableKind kind{2, 2, 0, 2, 2};
    // Characters that fit() drops get this default too. Each character appears once and surrogates
    // were never mapped, so the sum stays within 16 bits.
    auto after = static_cast<uint16_t>(weight + 1);  // what the code page cannot hold sorts last
    return fit(weights.size(), [&](std::size_t n) -> std::optional<Bytes> {
        for (std::size_t slack : {kSpeedSlack, std::size_t{0}})
            if (auto body = assembleBody(kCollation, after, encodeEntries(kind, firstEntries(weights, n), slack))) return body;
        return std::nullopt;
    });
}

// Takes no code page, because it covers the whole BMP. There is no ranking: the table either fits
// whole or fails, so kept equals wanted and it never counts as a shortfall.
std::optional<Built> monocase() {
    std::vector<Entry> upper;
    for (UChar32 c = 1; c < 0x10000; ++c) {
        UChar32 u = u_toupper(c);
        // Only characters that change are stored, such as 0x61 to 0x41. The simple mapping is one
        // to one, so a letter whose upper case needs two characters is left as it is.
        if (u != c && u < 0x10000) upper.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(u)});
    }
    const SubTableKind kind{2, 2, 0, 2, 2};
    auto body = assembleBody(kMonocase, 0, encodeEntries(kind, upper, kSpeedSlack));
    // Second try with the encoder's default slack when the speed-minded encoding is too long.
    if (!body) body = assembleBody(kMonocase, 0, encodeEntries(kind, upper));
    if (!body) return std::nullopt;
    return Built{*body, upper.size(), upper.size()};
}

bool writeFile(const std::filesystem::path& path, const Bytes& body) {
    Bytes file = ruleFile(body);
    // A failed open leaves the stream in a failed state, so the write does nothing and the test at
    // the end reports it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

std::string countryText(int country) {
    char text[8];
    // Country 1 becomes "001". main admits only 0 to 999, so the text is three digits.
    std::snprintf(text, sizeof text, "%03d", country);
    return text;
}

// What one table had to leave out to stay below 32 KiB.
struct Shortfall {
    int country;
    int codePage;
    // Points to a string literal, so it stays valid however long the list is kept.
    const char* use;  // what the table is for
    std::size_t kept;
    std::size_t wanted;
};

// Stops at the first failure; tables of the pair written before it stay on disk, and so do their
// shortfalls in the list.
bool makePair(const std::filesystem::path& dir, int country, int codePage, std::vector<Shortfall>& shortfalls) {
    std::optional<CodePageMap> map = readCodePage(codePage);
    if (!map) {
        std::fprintf(stderr, "make_rule_tables: iconv knows no charset for code page %d\n", codePage);
        return false;
    }
    std::string c = countryText(country), p = std::to_string(codePage);
    struct Table {
        std::string name;
        std::optional<Built> built;
        const char* use;
    };
    // For 1/437 the names are 437_UNI.001, UNI_437.001, UNI_COL.001 and UNI_MON.001. The last two
    // carry no code page, so when one country is given with several, the last pair written stands.
    Table tables[] = {
        {p + "_UNI." + c, localToUnicode(codePage, *map), "reading"},
        {"UNI_" + p + "." + c, unicodeToLocal(codePage, *map), "writing"},
        {"UNI_COL." + c, collation(codePage, *map), "sorting"},
        {"UNI_MON." + c, monocase(), "upper-casing"},
    };
    for (const auto& t : tables) {
        if (!t.built) {
            std::fprintf(stderr, "make_rule_tables: %s does not fit the format\n", t.name.c_str());
            return false;
        }
        if (!writeFile(dir / t.name, t.built->body)) {
            std::fprintf(stderr, "make_rule_tables: cannot write %s\n", (dir / t.name).c_str());
            return false;
        }
        // Noted only once the file is written, so the summary speaks of tables that exist.
        if (t.built->kept < t.built->wanted)
            shortfalls.push_back({country, codePage, t.use, t.built->kept, t.built->wanted});
    }
    return true;
}

void reportShortfalls(const std::vector<Shortfall>& shortfalls) {
    if (shortfalls.empty()) return;
    std::printf("Rule tables: each table must stay below 32 KiB. These code pages have more two-byte characters\n"
                "than fit, so their tables keep every single-byte character and the code page's base standard\n"
                "first and leave out rarer characters, counted for reading text into Unicode, writing it back\n"
                "and sorting:");
    for (std::size_t i = 0; i < shortfalls.size(); ++i) {
        const Shortfall& s = shortfalls[i];
        // makePair appends the shortfalls of a pair one after another, so comparing with the
        // previous entry is enough to put them on one line, separated by commas.
        bool samePair = i > 0 && shortfalls[i - 1].country == s.country && shortfalls[i - 1].codePage == s.codePage;
        if (samePair) std::printf(",");
        else std::printf("\n  code page %d (country %03d): left out", s.codePage, s.country);
        std::printf(" %zu of %zu for %s", s.wanted - s.kept, s.wanted, s.use);
    }
    std::printf("\nA name typed with a character left out for reading holds U+FFFD (the replacement character)\n"
                "in its place and so matches no entry; a name shown with one left out for writing shows \"?\"; one\n"
                "left out for sorting sorts after all others. Passwords are not affected: they are hashed as the\n"
                "bytes typed. README.md, \"Rule tables\", lists what each code page lacks.\n");
}

}  // namespace
}  // namespace rule_tables

int main(int argc, char** argv) {
    int first = 1;
    // The option counts only as the first argument; anywhere later it is taken for the directory
    // or a pair.
    bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
    if (quiet) ++first;
    // A directory and at least one pair have to follow.
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: make_rule_tables [--quiet] OUTPUT_DIRECTORY COUNTRY/CODEPAGE...\n");
        return 2;
    }
    std::filesystem::path dir(argv[first]);
    std::error_code ec;
    // An error is not reported at this point; a directory that could not be made shows up as a
    // failed write in makePair.
    std::filesystem::create_directories(dir, ec);
    std::vector<rule_tables::Shortfall> shortfalls;
    for (int i = first + 1; i < argc; ++i) {
        int country = 0, codePage = 0;
        char end = 0;
        // The %c catches trailing text: "1/437" converts two fields and passes, while "1/437x"
        // converts three and is refused.
        if (std::sscanf(argv[i], "%d/%d%c", &country, &codePage, &end) != 2 || country < 0 || country > 999 ||
            codePage <= 0 || codePage > 32767) {
            std::fprintf(stderr, "make_rule_tables: %s is not COUNTRY/CODEPAGE\n", argv[i]);
            return 2;
        }
        // Ends the run with status 1 and no summary, whereas bad arguments end it with 2. Files of
        // earlier pairs remain.
        if (!rule_tables::makePair(dir, country, codePage, shortfalls)) return 1;
    }
    if (!quiet) rule_tables::reportShortfalls(shortfalls);
    return 0;
}
