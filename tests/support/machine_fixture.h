// A fresh workstation for each test: the machine built from a profile text, the client's process-wide
// state back to program start, and a check that the test gave back every block and selector it took.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dstest {

class MachineTest : public ::testing::Test {
protected:
    // Builds the workstation; a profile that does not parse fails the test.
    void startStation(std::string_view profileText);
    // Lets the rule-table search find the tables the build made, as it finds them beside the command.
    void useBuiltRuleTables();
    void SetUp() override;
    void TearDown() override;

    std::size_t blocksAtStart_ = 0;
    std::size_t selectorsAtStart_ = 0;
};

// Puts the client's process-wide state words back to their values at program start.
void resetClientState();

}  // namespace dstest
