/*
 * Turns the .vec files of a directory into one flat list of vectors, and converts between hex text
 * and bytes. The loader gathers and sorts the paths, then reads each file line by line: a section
 * line appends a vector, and the field lines after it fill the last vector in the list. Values
 * stay as text until bytes() or number() is asked for one, so a missing field or bad digits throw
 * at that point and not while loading.
 */
#include "kit/vector_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace authtest {
namespace {

// A carriage return counts as blank here, so files with CRLF line ends read the same as those with
// LF.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Blanks between digits are dropped before pairing, so "01 02" and "0102" both give two bytes, and
// an empty value gives no bytes.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() % 2 != 0) throw std::runtime_error("odd hex: " + hex);
    for (std::size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

std::vector<std::uint8_t> Vector::bytes(const std::string& name) const { return fromHex(fields.at(name)); }

unsigned long Vector::number(const std::string& name, int base) const { return std::stoul(fields.at(name), nullptr, base); }

std::vector<Vector> loadVectors(const std::string& directory) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".vec") files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the order of the vectors repeatable.
    std::sort(files.begin(), files.end());
    std::vector<Vector> vectors;
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string text;
        int line = 0;
        while (std::getline(in, text)) {
            ++line;
            std::string t = trim(text);
            if (t.empty() || t[0] == '#') continue;
            if (t.front() == '[' && t.back() == ']') {
                vectors.push_back(Vector{path.filename().string(), line, t.substr(1, t.size() - 2), {}});
                continue;
            }
            // The first '=' splits the line, so a value may hold more of them. A field ahead of
            // the first section is refused, and a repeated field keeps its last value.
            auto eq = t.find('=');
            if (eq == std::string::npos || vectors.empty()) throw std::runtime_error(path.string() + ": bad line " + std::to_string(line));
            vectors.back().fields[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
        }
    }
    return vectors;
}

}  // namespace authtest
