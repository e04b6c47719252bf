/*
 * Builds the text that describes a station with one connection and brings the client library up
 * and down around it. start has to run before a test uses first or context_, because it starts the
 * station, initialises the calls, creates the scripted server and loads the Unicode tables before
 * it creates the context. TearDown releases the context first, then the tables, and leaves the
 * station to the base class.
 */
#include "requests/requests_fixture.h"

#include "ds_locale.h"
#include "ds_requester.h"
#include "dscodes.h"

namespace dstest {

std::string directoryStation(const char* resident, const std::string& extra) {
    return std::string("Workstation\n  RESIDENT = ") + resident + "\nConnection 1\n  SERVER = DS1\n  ADDRESS = " +
           platform::requester::formatIpxAddress(ScriptedEndpoint::testAddress(1)) + "\n" + extra;
}

void DirectoryTest::TearDown() {
    // start may stop at a failed assertion, so each resource is released only if it was obtained.
    if (context_ != NWDS_CONTEXT_FAILED) NWDSFREECONTEXT(context_);
    context_ = NWDS_CONTEXT_FAILED;
    if (tablesLoaded_) NWFREEUNICODETABLES();
    tablesLoaded_ = false;
    MachineTest::TearDown();
}

void DirectoryTest::start(const char* resident, const std::string& extra) {
    shell_ = std::string(resident) == "SHELL";
    startStation(directoryStation(resident, extra));
    ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    first = std::make_unique<ScriptedDirectoryServer>(ScriptedEndpoint::testAddress(1));
    useBuiltRuleTables();
    ASSERT_EQ(NWInitUnicodeTables(1, 437), NW_SUCCESS);
    tablesLoaded_ = true;
    context_ = NWDSCreateContext();
    ASSERT_NE(context_, NWDS_CONTEXT_FAILED);
}

MessageFragments::MessageFragments(std::vector<Bytes> contents) : buffers(std::move(contents)) {
    for (auto& b : buffers) {
        mapped.emplace_back(b.data(), b.size());
        list.push_back(NDSFragment{mapped.back().far(), static_cast<uint32>(b.size())});
    }
}

Bytes MessageFragments::joined() const {
    Bytes all;
    for (const auto& b : buffers) all.insert(all.end(), b.begin(), b.end());
    return all;
}

}  // namespace dstest
