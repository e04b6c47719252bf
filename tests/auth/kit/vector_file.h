// Known-answer vectors in data files: "[Name]" opens a vector, "Field = value" lines fill it, and
// "#" starts a comment. Hex fields are read with bytes().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace authtest {

struct Vector {
    std::string file;
    int line = 0;
    std::string section;
    std::map<std::string, std::string> fields;

    bool has(const std::string& name) const { return fields.count(name) != 0; }
    std::vector<std::uint8_t> bytes(const std::string& name) const;
    unsigned long number(const std::string& name, int base = 10) const;
    std::string where() const { return file + ":" + std::to_string(line) + " [" + section + "]"; }
};

std::vector<std::uint8_t> fromHex(const std::string& hex);
std::string toHex(const std::vector<std::uint8_t>& bytes);

// Every vector of every .vec file in the directory, in file and line order.
std::vector<Vector> loadVectors(const std::string& directory);

}  // namespace authtest
