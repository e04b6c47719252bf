/*
 * Checks what NWCallsInit finds out about the workstation and records in its state words. A text
 * profile, or a scripted requester, sets what is resident, whether the VLM probe answers and which
 * DOS country applies. Initialisation queries the country first and then detects the requesters; a
 * failed country query ends it before detection, and a completed detection is not repeated. The
 * table of double-byte lead ranges is tested through NWINITDBCS by itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ds_requester.h"
#include "dscodes.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"
#include "support/scripted_requester.h"

namespace {

using dstest::MachineTest;

// The country defaults to 1, for which the query succeeds, so that tests about detection get as
// far as detecting.
std::string profileFor(const char* resident, const char* probe, int country = 1) {
    return std::string("Workstation\n  RESIDENT = ") + resident + "\n  VLM PROBE = " + probe +
           "\nDOS\n  COUNTRY = " + std::to_string(country) + "\n";
}

struct Detection {
    const char* resident;
    const char* probe;
    // The two state words expected after detection, followed by the result of the call.
    uint16 shell;
    uint16 vlm;
    int16 result;
    const char* why;
};

class Detects : public MachineTest, public ::testing::WithParamInterface<Detection> {};

TEST_P(Detects, StateWordsAndResult) {
    const Detection& d = GetParam();
    startStation(profileFor(d.resident, d.probe));
    EXPECT_EQ(NWCallsInit(nullptr, nullptr), d.result) << d.why;
    EXPECT_EQ(NWShellIsLoaded, d.shell) << d.why;
    EXPECT_EQ(NWVLMIsLoaded, d.vlm) << d.why;
    // Detection counts as done even when it finds nothing, so this holds for the row that returns
    // an error too.
    EXPECT_EQ(NWCallsIsInitialized, 1) << d.why;
}

// The probe result matters when a VLM requester is resident, and with both loaded it also changes
// the shell word: without an answer the shell interface is taken for a real shell. The SHELL row
// states an answering probe as well, yet its VLM word stays 0.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Detects,
    ::testing::Values(
        Detection{"NONE", "ANSWERS", 0, 0, NWE_REQUESTER_NOT_LOADED, "nothing resident"},
        Detection{"SHELL", "ANSWERS", NW_SHELL_ANSWERS, 0, NW_SUCCESS, "shell alone has no VLM entry"},
        Detection{"VLM", "ANSWERS", 0, NW_VLM_PRESENT | NW_VLM_PROBE_ANSWERED, NW_SUCCESS,
                  "VLM alone has no shell interface"},
        Detection{"VLM", "SILENT", 0, NW_VLM_PRESENT, NW_SUCCESS, "probe silent: presence only"},
        Detection{"BOTH", "ANSWERS", NW_SHELL_SERVED_BY_VLM, NW_VLM_PRESENT | NW_VLM_PROBE_ANSWERED, NW_SUCCESS,
                  "shell interface served by the VLM requester"},
        Detection{"BOTH", "SILENT", NW_SHELL_ANSWERS, NW_VLM_PRESENT, NW_SUCCESS,
                  "without the probe the shell counts as the shell"}),
    dstest::NameByWhy{});

TEST_F(MachineTest, NoProfileMeansNoRequester) {
    EXPECT_EQ(NWCallsInit(nullptr, nullptr), NWE_REQUESTER_NOT_LOADED);
    // The same error as an unsigned 16-bit code; the repeated call returns the stored result.
    EXPECT_EQ(static_cast<uint16>(NWCallsInit(nullptr, nullptr)), 0x88FF);
}

TEST_F(MachineTest, SecondInitReturnsTheFirstResultWithoutProbing) {
    EXPECT_EQ(NWCallsInit(nullptr, nullptr), NWE_REQUESTER_NOT_LOADED);
    // Loaded after the first call, so a second detection would find it and record a probe. The
    // empty call list shows that none took place.
    dstest::ScriptedRequester requester;  // loaded in between: not seen
    EXPECT_EQ(NWCallsInit(nullptr, nullptr), NWE_REQUESTER_NOT_LOADED);
    EXPECT_TRUE(requester.vlmCalls().empty());
}

TEST_F(MachineTest, ProbeIsModule40Function1WithBxZero) {
    dstest::ScriptedRequester requester;
    ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    // Exactly one call may be recorded: detection probes once and makes no other VLM call.
    ASSERT_EQ(requester.vlmCalls().size(), 1u);
    EXPECT_EQ(requester.vlmCalls()[0].module, 0x40);
    EXPECT_EQ(requester.vlmCalls()[0].function, 1);
    EXPECT_EQ(requester.vlmCalls()[0].regs.bx, 0);
}

TEST_F(MachineTest, CountryQueryFailureStopsBeforeDetection) {
    // Country 999 makes the DOS query fail. The profile has a VLM requester on purpose: had
    // detection run, NWVLMIsLoaded would not be 0.
    startStation(profileFor("VLM", "ANSWERS", 999));
    EXPECT_EQ(NWCallsInit(nullptr, nullptr), NWE_DOS_COUNTRY_FAILED);
    EXPECT_EQ(NWCallsIsInitialized, 0) << "detection must not have run";
    EXPECT_EQ(NWVLMIsLoaded, 0);
}

struct LeadBytes {
    int country;
    // Lead-byte ranges as pairs of first and last value, ended by a pair of zeros. For country 81
    // these are 81h to 9Fh and E0h to FCh.
    uint8 expected[6];
};

class DbcsVector : public MachineTest, public ::testing::WithParamInterface<LeadBytes> {};

TEST_P(DbcsVector, FollowsTheDosCountry) {
    startStation(profileFor("VLM", "ANSWERS", GetParam().country));
    // Filled with a value other than zero, so that the zeros after the last range must have been
    // written by the call. All 12 bytes are compared, although the table lists just the first 6.
    std::memset(NWCallsDBCSVector, 0xAA, sizeof NWCallsDBCSVector);
    ASSERT_EQ(NWINITDBCS(), NW_SUCCESS);
    uint8 expected[12] = {};
    std::memcpy(expected, GetParam().expected, sizeof GetParam().expected);
    EXPECT_EQ(std::memcmp(NWCallsDBCSVector, expected, sizeof expected), 0) << "country " << GetParam().country;
}

// Country 1 has no double-byte characters, so its vector must come out entirely zero.
INSTANTIATE_TEST_SUITE_P(Countries, DbcsVector,
                         ::testing::Values(LeadBytes{81, {0x81, 0x9F, 0xE0, 0xFC, 0, 0}},
                                           LeadBytes{82, {0xA1, 0xFE, 0, 0, 0, 0}},
                                           LeadBytes{86, {0xA1, 0xFF, 0, 0, 0, 0}},
                                           LeadBytes{88, {0x81, 0xFE, 0, 0, 0, 0}},
                                           LeadBytes{1, {0, 0, 0, 0, 0, 0}}),
                         [](const auto& info) { return "Country" + std::to_string(info.param.country); });

}  // namespace
