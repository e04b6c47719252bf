/*
 * Packs key-to-value entries into the binary sub-tables of a rule file, trading size against
 * lookup speed. encodeEntries tries a plain list and several tree shapes, some with a list for the
 * leftovers, and returns one choice; assembleBody joins sub-tables behind a table of offsets, and
 * ruleFile puts the header in front. A tree too large to address comes back empty and only drops
 * that candidate, while a body over the limit comes back as nothing. Numbers are written low byte
 * first whatever the host.
 */
#include "table_encoder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <cstdint>

namespace rule_tables {
namespace {

constexpr char kHeaderText[] = "NetWare Unicode Rule Table File, Version 1.00\r\n";
constexpr std::size_t kHeaderSize = 128;
constexpr uint8_t kMethodTree = 2;
constexpr uint8_t kMethodList = 1;

// Keeps only the low 16 bits, so the caller answers for the range.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

void putValue(uint8_t* at, uint32_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the nodes of a tree, sharing identical ones (above all the empty ones).
class TreeBuilder {
public:
    TreeBuilder(const std::vector<unsigned>& widths, unsigned valueBytes) : widths_(widths), valueBytes_(valueBytes) {
        shifts_.resize(widths.size());
        unsigned s = 0;
        // Runs from the last level up, since the lowest key bits select within a leaf: widths 8,
        // 4, 4 give shifts 8, 4, 0.
        for (std::size_t l = widths.size(); l-- > 0;) {
            shifts_[l] = s;
            s += widths[l];
        }
    }

    // Entries must be sorted by key, because buildNode cuts them into consecutive runs. A builder
    // serves one call, as its nodes stay in place afterwards.
    Bytes encode(const SubTableKind& kind, const std::vector<Entry>& entries) {
        // Children are stored before their parent, so the root is made last; the order below moves
        // it to word offset 0.
        int root = build(0, entries.data(), entries.data() + entries.size());
        // The root first, the other nodes after it.
        std::vector<int> order{root};
        for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
            if (i != root) order.push_back(i);
        // Offsets are settled for all nodes before any is written, because a parent stores the
        // offsets of children that may follow it. They count 16-bit words from the root.
        std::vector<uint32_t> wordOffset(nodes_.size());
        uint32_t at = 0;
        for (int id : order) {
            wordOffset[id] = at;
            at += static_cast<uint32_t>((nodeBytes(id) + 1) / 2);
        }
        Bytes out{kind.source, kind.target, kind.byteOrder, kMethodTree, static_cast<uint8_t>(widths_.size())};
        for (unsigned w : widths_) out.push_back(static_cast<uint8_t>(w));
        for (int id : order) {
            const Node& n = nodes_[id];
            if (n.leaf) {
                out.insert(out.end(), n.bytes.begin(), n.bytes.end());
                if (n.bytes.size() % 2 != 0) out.push_back(0);
            } else {
                for (int child : n.children) put16(out, wordOffset[child]);
            }
        }
        if (at > 0xFFFF) out.clear();  // past what a word offset reaches
        return out;
    }

private:
    // A leaf fills only bytes and an inner node only children, which holds indexes into nodes_.
    struct Node {
        bool leaf;
        Bytes bytes;
        std::vector<int> children;
    };

    std::size_t nodeBytes(int id) const {
        const Node& n = nodes_[id];
        return n.leaf ? n.bytes.size() : 2 * n.children.size();
    }

    unsigned field(uint32_t key, std::size_t level) const {
        unsigned w = widths_[level];
        // With widths 8, 4, 4 the key 0x1234 yields 0x12, then 3, then 4.
        return (key >> shifts_[level]) & ((1u << w) - 1);
    }

    // Returns the id of an equal node on the same level if there is one, and otherwise stores n.
    // The id taken beforehand is valid only when the node is really added.
    int intern(std::size_t level, Node n) {
        int id = static_cast<int>(nodes_.size());
        if (n.leaf) {
            auto [it, added] = leaves_.emplace(std::make_pair(level, n.bytes), id);
            if (!added) return it->second;
        } else {
            auto [it, added] = inner_[level].emplace(n.children, id);
            if (!added) return it->second;
        }
        nodes_.push_back(std::move(n));
        return id;
    }

    int build(std::size_t level, const Entry* begin, const Entry* end) {
        // An empty range looks the same wherever it occurs on a level, so one result per level
        // saves walking down every empty branch again.
        if (begin == end) {
            auto it = empty_.find(level);
            if (it != empty_.end()) return it->second;
        }
        int id = buildNode(level, begin, end);
        if (begin == end) empty_[level] = id;
        return id;
    }

    int buildNode(std::size_t level, const Entry* begin, const Entry* end) {
        std::size_t width = std::size_t{1} << widths_[level];
        if (level + 1 == widths_.size()) {
            // Leaves start as zeros, so a key without an entry reads as 0. That is why
            // encodeEntries keeps zero values out of trees.
            Node n{true, Bytes(width * valueBytes_, 0), {}};
            for (const Entry* e = begin; e != end; ++e) putValue(n.bytes.data() + field(e->key, level) * valueBytes_, e->value, valueBytes_);
            return intern(level, std::move(n));
        }
        Node n{false, {}, std::vector<int>(width)};
        const Entry* e = begin;
        // Sorted entries make each child's share one unbroken run, so a single pass over them
        // serves all children.
        for (std::size_t i = 0; i < width; ++i) {
            const Entry* stop = e;
            while (stop != end && field(stop->key, level) == i) ++stop;
            n.children[i] = build(level + 1, e, stop);
            e = stop;
        }
        return intern(level, std::move(n));
    }

    std::vector<unsigned> widths_;
    std::vector<unsigned> shifts_;
    unsigned valueBytes_;
    std::vector<Node> nodes_;
    std::map<std::pair<std::size_t, Bytes>, int> leaves_;
    std::map<std::size_t, std::map<std::vector<int>, int>> inner_;
    std::map<std::size_t, int> empty_;
};

// Writes all keys first, then all values in the same order, so a key's position finds its value.
// Three entries with 2-byte keys and values take 6 + 6 + 6 = 18 bytes.
Bytes encodeList(const SubTableKind& kind, const std::vector<Entry>& entries) {
    Bytes out{kind.source, kind.target, kind.byteOrder, kMethodList};
    put16(out, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        if (kind.keyBytes == 1) out.push_back(static_cast<uint8_t>(e.key));
        else put16(out, e.key);
    }
    for (const auto& e : entries) {
        std::size_t at = out.size();
        out.resize(at + kind.valueBytes);
        putValue(out.data() + at, e.value, kind.valueBytes);
    }
    return out;
}

// Bits per level from the top down. Each row must add up to the key's 8 or 16 bits, or part of the
// key would not take part in the lookup.
std::vector<std::vector<unsigned>> shapes(unsigned keyBytes) {
    if (keyBytes == 1) return {{8}, {4, 4}, {5, 3}, {3, 5}, {2, 3, 3}};
    return {{8, 8}, {8, 4, 4}, {8, 3, 5}, {8, 2, 6}, {8, 5, 3}, {7, 4, 5}, {6, 5, 5}, {4, 4, 4, 4}, {8, 2, 2, 4}};
}

std::size_t total(const std::vector<Bytes>& subs) {
    std::size_t n = 0;
    // The 2 bytes are the sub-table's offset in the body.
    for (const auto& s : subs) n += s.size() + 2;
    return n;
}

}  // namespace

std::vector<Bytes> encodeEntries(const SubTableKind& kind, std::vector<Entry> entries, std::size_t slack) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    if (entries.empty()) return {};
    struct Candidate {
        std::vector<Bytes> subs;
        std::size_t size;
        std::size_t levels;  // of the tree, 0 without one
        bool list;
    };
    std::vector<Candidate> candidates;
    // The plain list is always a candidate, so there is something to return even if no tree works
    // out. Its size is filled in below.
    candidates.push_back({{encodeList(kind, entries)}, 0, 0, true});
    bool anyZero = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.value == 0; });
    for (const auto& widths : shapes(kind.keyBytes)) {
        unsigned leafBits = widths.back();
        std::size_t leafCost = (std::size_t{1} << leafBits) * kind.valueBytes;
        std::size_t entryCost = kind.keyBytes + kind.valueBytes;
        // The first round splits blocks by cost; the second forces everything into the tree, so
        // that a larger but list-free form can compete.
        for (bool allInTree : {false, true}) {
            if (allInTree && anyZero) continue;  // a zero result in a tree would read as no mapping
            // Each block of keys that shares a leaf goes to the tree when a leaf costs less than its entries.
            std::vector<Entry> inTree, inList;
            for (std::size_t i = 0; i < entries.size();) {
                std::size_t j = i;
                bool zero = false;
                while (j < entries.size() && entries[j].key >> leafBits == entries[i].key >> leafBits) zero |= entries[j++].value == 0;
                // With 4-bit leaves and 2-byte keys and values, a leaf costs 32 bytes plus 2 for
                // its offset, and an entry 4 in a list. So 9 of the 16 keys must be present to
                // earn a leaf. A block with a zero value goes to the list whole.
                bool tree = !zero && (allInTree || leafCost + 2 < (j - i) * entryCost);
                for (std::size_t k = i; k < j; ++k) (tree ? inTree : inList).push_back(entries[k]);
                i = j;
            }
            Candidate c{{}, 0, inTree.empty() ? 0 : widths.size(), !inList.empty()};
            if (!inTree.empty()) {
                Bytes t = TreeBuilder(widths, kind.valueBytes).encode(kind, inTree);
                if (t.empty()) continue;
                c.subs.push_back(std::move(t));
            }
            if (!inList.empty()) c.subs.push_back(encodeList(kind, inList));
            candidates.push_back(std::move(c));
        }
    }
    std::size_t smallest = SIZE_MAX;
    // Fills in each candidate's size while finding the smallest.
    for (auto& c : candidates) smallest = std::min(smallest, c.size = total(c.subs));
    // Within the slack, the quickest lookup: no list to search after the tree, then fewest levels.
    const Candidate* best = nullptr;
    for (const auto& c : candidates) {
        if (c.size > smallest + slack) continue;
        // False sorts before true, so a pure tree beats a plain list and both beat a tree with a
        // list. Then fewer levels win, then the smaller size.
        auto rank = [](const Candidate& x) { return std::make_tuple(x.list && x.levels > 0, x.levels == 0, x.levels, x.size); };
        // The strict comparison keeps the earlier candidate on a tie. The smallest one passes the
        // slack test itself, so best is set.
        if (best == nullptr || rank(c) < rank(*best)) best = &c;
    }
    return best->subs;
}

std::optional<Bytes> assembleBody(uint8_t kind, uint16_t defaultCharacter, const std::vector<Bytes>& subTables) {
    // The two zeros after the kind hold the place of the body length, filled in once it is known.
    Bytes body{'R', 'u', 'l', 'e', kind, 0, 0};
    put16(body, defaultCharacter);
    put16(body, static_cast<uint32_t>(subTables.size()));
    // Offsets count from the start of the body. Two sub-tables of 18 and 40 bytes start at 11 + 4
    // = 15 and at 33.
    std::size_t at = body.size() + 2 * subTables.size();
    for (const auto& s : subTables) {
        put16(body, static_cast<uint32_t>(at));
        at += s.size();
    }
    for (const auto& s : subTables) body.insert(body.end(), s.begin(), s.end());
    // Returning nothing is what makes the callers retry with less slack or fewer entries.
    if (body.size() > kBodyLimit) return std::nullopt;
    body[5] = static_cast<uint8_t>(body.size() & 0xFF);
    body[6] = static_cast<uint8_t>(body.size() >> 8);
    return body;
}

Bytes ruleFile(const Bytes& body) {
    // The zero fill supplies the gap between the header text and the body length, which takes the
    // last two header bytes.
    Bytes file(kHeaderSize + body.size(), 0);
    std::memcpy(file.data(), kHeaderText, sizeof kHeaderText - 1);
    file[126] = static_cast<uint8_t>(body.size() & 0xFF);
    file[127] = static_cast<uint8_t>(body.size() >> 8);
    if (!body.empty()) std::memcpy(file.data() + kHeaderSize, body.data(), body.size());
    return file;
}

}  // namespace rule_tables
