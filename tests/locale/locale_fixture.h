// A fresh workstation per test with the locale state back at program start, scratch directories on
// the host, and rule-table files written from entries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "tools/rule_tables/table_encoder.h"

namespace dstest {

class LocaleTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A workstation with the requester-less DOS of this country, code page and version.
    void startDos(int country, int codePage, const char* version = "6.22");

    // A fresh scratch directory (removed at the end of the test), and the working directory moved into it.
    std::filesystem::path scratch(const std::string& name);
    void enter(const std::filesystem::path& dir);

    std::filesystem::path root_;
    std::filesystem::path savedDirectory_;
};

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A rule-table file of one kind from sub-tables.
std::vector<uint8_t> ruleFile(uint8_t kind, uint16_t defaultCharacter, const std::vector<rule_tables::Bytes>& subs);

// The built tables of the default pairs.
std::filesystem::path nlsDirectory();

}  // namespace dstest
