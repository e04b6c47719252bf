#include "server/store/names.h"

#include <cctype>

namespace dsserver::store {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string nameKey(std::string_view name) {
    std::string k(name);
    for (char& c : k) c = lower(c);
    return k;
}

std::string toUtf8(std::u16string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;  // a lone surrogate names nothing the store holds
        appendUtf8(out, c);
    }
    return out;
}

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool isUnder(std::string_view name, std::string_view root) {
    if (sameText(name, root)) return true;
    if (name.size() <= root.size() + 1) return false;
    std::size_t dot = name.size() - root.size() - 1;
    if (name[dot] != '.' || !sameText(name.substr(dot + 1), root)) return false;
    // A dot after an odd number of backslashes is part of a value, not a boundary.
    std::size_t escapes = 0;
    while (escapes < dot && name[dot - 1 - escapes] == '\\') ++escapes;
    return escapes % 2 == 0;
}

std::optional<std::string> parentOf(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') {
            ++i;  // the escaped character is part of the value
            continue;
        }
        if (name[i] == '.') {
            if (i + 1 == name.size()) return std::nullopt;
            return std::string(name.substr(i + 1));
        }
    }
    return std::nullopt;
}

std::optional<store::Partition> partitionOf(const std::vector<store::Partition>& partitions, std::string_view name) {
    const store::Partition* best = nullptr;
    for (const auto& p : partitions)
        if (isUnder(name, p.root) && (best == nullptr || p.root.size() > best->root.size())) best = &p;
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace dsserver::store
