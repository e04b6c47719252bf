/*
 * Writes a small set of rule tables to disk in the form the table loader reads. Lists of code
 * pairs are encoded into sub-tables, joined into a body with no default character, wrapped as a
 * rule file and written under the names for country 1 and code page 437. The monocase table joins
 * two encodings, one for single characters and one for the character that folds to two.
 */
#include "names/strict_tables.h"

#include <fstream>
#include <string>
#include <vector>

#include "tools/rule_tables/table_encoder.h"

namespace names {
namespace {

using rule_tables::Entry;
using rule_tables::SubTableKind;

constexpr uint8_t kLocalToUnicode = 1, kUnicodeToLocal = 2, kCollation = 3, kMonocase = 4;
constexpr uint16_t kNoDefault = 0;
constexpr SubTableKind kByteToChar{1, 2, 0, 1, 2};
constexpr SubTableKind kCharToByte{2, 1, 0, 2, 1};
constexpr SubTableKind kCharToChar{2, 2, 0, 2, 2};
constexpr SubTableKind kCharToTwo{2, 4, 0, 2, 4};
constexpr uint32_t kSharpS = 0xDF;

std::vector<Entry> ascii() {
    std::vector<Entry> e;
    for (uint32_t c = 1; c < 0x80; ++c) e.push_back({c, c});
    return e;
}

void write(const std::filesystem::path& path, uint8_t kind, const std::vector<rule_tables::Bytes>& subs) {
    // If no body can be assembled, an empty file is written, so the failure shows when the tables
    // are loaded.
    const auto body = rule_tables::assembleBody(kind, kNoDefault, subs);
    const rule_tables::Bytes file = body ? rule_tables::ruleFile(*body) : rule_tables::Bytes{};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace

void writeStrictTables(const std::filesystem::path& directory) {
    std::vector<Entry> upper;
    for (uint32_t c = 'a'; c <= 'z'; ++c) upper.push_back({c, c - 0x20});
    std::vector<rule_tables::Bytes> monocase = rule_tables::encodeEntries(kCharToChar, upper);
    // Both letters are packed into one value, 16 bits each: 0x00530053.
    for (auto& sub : rule_tables::encodeEntries(kCharToTwo, {{kSharpS, 'S' | uint32_t{'S'} << 16}})) monocase.push_back(sub);

    write(directory / "UNI_437.001", kUnicodeToLocal, rule_tables::encodeEntries(kCharToByte, ascii()));
    write(directory / "UNI_COL.001", kCollation, rule_tables::encodeEntries(kCharToChar, ascii()));
    write(directory / "UNI_MON.001", kMonocase, monocase);
    write(directory / "437_UNI.001", kLocalToUnicode, rule_tables::encodeEntries(kByteToChar, ascii()));
}

}  // namespace names
