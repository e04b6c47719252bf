#include <gtest/gtest.h>

#include "platform/profile.h"
#include "support/case_names.h"

namespace {

using platform::Profile;

TEST(Profile, ReadsSectionsAndSettingsAsWorkstationFilesWriteThem) {
    std::string error;
    auto p = Profile::parse(
        "; a comment line\n"
        "Workstation\n"
        "    resident = both      ; trailing comment\n"
        "\tVLM  Probe = silent\n"
        "DOS\r\n"
        "  COUNTRY = 049\r\n"
        "  CODE PAGE = 850\n"
        "Requester\n"
        "  NAME CONTEXT = \"OU=Sales; West.O=Org\"\n",
        error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->sections().size(), 3u);
    ASSERT_NE(p->find("requester", "name context"), nullptr);
    EXPECT_EQ(p->find("REQUESTER", "NAME CONTEXT")->value, "OU=Sales; West.O=Org");
    auto s = platform::readStationSettings(*p, error);
    ASSERT_TRUE(s) << error;
    EXPECT_TRUE(s->shell);
    EXPECT_TRUE(s->vlm);
    EXPECT_FALSE(s->vlmProbeAnswers);
    EXPECT_EQ(s->country, 49);
    EXPECT_EQ(s->codePage, 850);
}

TEST(Profile, EmptyProfileLoadsNothing) {
    std::string error;
    auto p = Profile::parse("", error);
    ASSERT_TRUE(p);
    auto s = platform::readStationSettings(*p, error);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->shell);
    EXPECT_FALSE(s->vlm);
}

struct BadProfile {
    const char* text;
    const char* why;
};

class BadProfiles : public ::testing::TestWithParam<BadProfile> {};

TEST_P(BadProfiles, AreRefusedWithTheLine) {
    std::string error;
    auto p = Profile::parse(GetParam().text, error);
    if (p) {
        auto s = platform::readStationSettings(*p, error);
        EXPECT_FALSE(s) << GetParam().why;
    }
    EXPECT_NE(error.find("line "), std::string::npos) << GetParam().why << ": " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfiles,
    ::testing::Values(BadProfile{"  RESIDENT = VLM\n", "a setting before any section"},
                      BadProfile{"Workstation\n  RESIDENT VLM\n", "no equals sign"},
                      BadProfile{"Workstation\n  = VLM\n", "empty key"},
                      BadProfile{"Workstation\n  RESIDENT = \"VLM\n", "unbalanced quote"},
                      BadProfile{"Workstation\n  RESIDENT = EMS\n", "unknown resident program"},
                      BadProfile{"Workstation\n  VLM PROBE = maybe\n", "probe answer not understood"},
                      BadProfile{"DOS\n  VERSION = 6\n", "version without minor"},
                      BadProfile{"DOS\n  COUNTRY = 70000\n", "country beyond 16 bits"},
                      BadProfile{"DOS\n  CODE PAGE = 4x7\n", "code page not a number"},
                      BadProfile{"DOS\n  COUNTRY = 1\x01\n", "control character"}),
    dstest::NameByWhy{});

}  // namespace
