/*
 * Checks how a station's profile goes from text to settings and what the user is told when it is
 * faulty. The first half works in memory: Profile::parse splits text into sections,
 * readStationSettings turns them into values, and both report through the same error string. The
 * second half goes through the file system: a test writes the profile into a temporary directory
 * that the station variable names, then starts the machine from the environment and compares
 * standard error with the state that resulted. The file has to be in place before start(), which
 * is when it is read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/machine.h"
#include "platform/profile.h"
#include "platform/requester/requester.h"
#include "support/case_names.h"

namespace {

namespace fs = std::filesystem;
using platform::Profile;

// Keys match whatever their case or run of blanks, so the tab-indented "VLM  Probe" counts as VLM
// PROBE. A semicolon begins a comment outside quotes but belongs to the value inside them, as in
// the name context. CRLF and LF endings may be mixed, and 049 is read as decimal 49 despite its
// leading zero.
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
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(p->warnings().empty()) << p->warnings().front();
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

TEST(Profile, TheRequestersRetransmissionIsSetInItsSection) {
    std::string error;
    auto p = Profile::parse("Requester\n  Retransmit Timeout = 40\n  TRANSMISSIONS = 3\n", error);
    ASSERT_TRUE(p) << error;
    auto s = platform::readStationSettings(*p, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->retransmitTimeoutMs, 40);
    EXPECT_EQ(s->transmissions, 3);
    // Zero marks a setting the profile leaves out. It cannot be mistaken for a value from the
    // file, because an explicit 0 is refused for both settings (see BadProfiles).
    auto none = platform::readStationSettings(*Profile::parse("", error), error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->retransmitTimeoutMs, 0) << "the requester's default";
    EXPECT_EQ(none->transmissions, 0);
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

// A fault may surface at either stage: bad syntax stops parse, while a well-formed line with an
// impossible value passes it and is refused by readStationSettings. Both fill the same error
// string, so the check for a line number holds whichever stage refused.
TEST_P(BadProfiles, AreRefusedWithTheLine) {
    std::string error;
    auto p = Profile::parse(GetParam().text, error);
    if (p) {
        auto s = platform::readStationSettings(*p, error);
        EXPECT_FALSE(s) << GetParam().why;
    }
    EXPECT_NE(error.find("line "), std::string::npos) << GetParam().why << ": " << error;
}

// Several cases sit just past a limit: 70000 is over the 65535 that 16 bits hold, and 10001 ms is
// one over ten seconds. "4x7" and "16 tries" begin with digits, so they show that the whole value
// must be a number, not just its start.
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
                      BadProfile{"DOS\n  COUNTRY = 1\x01\n", "control character"},
                      BadProfile{"Requester\n  RETRANSMIT TIMEOUT = 0\n", "a try that waits for nothing"},
                      BadProfile{"Requester\n  RETRANSMIT TIMEOUT = 10001\n", "a try longer than ten seconds"},
                      BadProfile{"Requester\n  TRANSMISSIONS = 0\n", "no transmission at all"},
                      BadProfile{"Requester\n  TRANSMISSIONS = 16 tries\n", "transmissions not a number"},
                      BadProfile{"\xEF\xBB\xBFWorkstation\n  RESIDENT = VLM\n",
                                 "a UTF-8 byte-order mark: the profile is text in the code page"}),
    dstest::NameByWhy{});

TEST(Profile, EveryKnownSectionIsReadWithoutAWord) {
    std::string error;
    auto p = Profile::parse("Workstation\nDOS\nRequester\nNetwork\nConnection 1\nconnection  16\n", error);
    ASSERT_TRUE(p) << error;
    EXPECT_TRUE(p->warnings().empty()) << p->warnings().front();
}

TEST(Profile, AnUnknownSectionIsNamedWithItsLine) {
    std::string error;
    auto p = Profile::parse(
        "Workstaton\n  RESIDENT = VLM\n; fine\nConnection one\n  SERVER = FS1\nConnection 17\nConnection 0\n", error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->warnings().size(), 4u);
    EXPECT_EQ(p->warnings()[0], "line 1: unknown section \"WORKSTATON\", ignored");
    EXPECT_EQ(p->warnings()[1], "line 4: unknown section \"CONNECTION ONE\", ignored");
    EXPECT_EQ(p->warnings()[2], "line 6: unknown section \"CONNECTION 17\", ignored") << "the requester has 16";
    EXPECT_EQ(p->warnings()[3], "line 7: unknown section \"CONNECTION 0\", ignored");
}

TEST(Profile, SizeAndLineCountAreBounded) {
    std::string error;
    std::string lines;
    // Each newline ends one empty line, so this text has exactly the permitted number; the ";\n"
    // added below makes one more, and the error names that line.
    for (std::size_t i = 0; i < platform::kProfileLineLimit; ++i) lines += "\n";
    EXPECT_TRUE(Profile::parse(lines, error)) << "as many lines as allowed: " << error;
    EXPECT_FALSE(Profile::parse(lines + ";\n", error)) << "one line more";
    EXPECT_NE(error.find("line " + std::to_string(platform::kProfileLineLimit + 1)), std::string::npos) << error;

    // "Workstation\n" takes 12 bytes and blanks fill the rest, so the text is exactly at the limit
    // while staying within two lines; a refusal can then come from size alone.
    std::string big = "Workstation\n" + std::string(platform::kProfileSizeLimit - 12, ' ');
    ASSERT_EQ(big.size(), platform::kProfileSizeLimit);
    EXPECT_TRUE(Profile::parse(big, error)) << "as large as allowed: " << error;
    EXPECT_FALSE(Profile::parse(big + " ", error)) << "one byte more";
    EXPECT_NE(error.find(std::to_string(platform::kProfileSizeLimit)), std::string::npos) << error;
}

// The profile of $DSPASS_STATION as a program start reads it: what it says on standard error and
// whether a requester was loaded.
class StationProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer, and the string
        // holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "dspass-profile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The old value is copied before setenv runs, since the pointer getenv returns may not
        // survive a change to the variable.
        if (const char* old = std::getenv(platform::kStationVariable)) saved_ = old;
        ::setenv(platform::kStationVariable, dir_.c_str(), 1);
    }
    // An empty saved_ means the variable was not set before, which differs from being set to an
    // empty string, so it is removed rather than blanked. remove_all deletes symbolic links
    // themselves without following them, so a link to a device leaves the device alone.
    void TearDown() override {
        if (saved_) ::setenv(platform::kStationVariable, saved_->c_str(), 1);
        else ::unsetenv(platform::kStationVariable);
        platform::testing::startBareMachine();
        fs::remove_all(dir_);
    }
    // Returns what this one start wrote to standard error. A test may rewrite the profile and call
    // it again, since each call captures afresh.
    std::string start() {
        ::testing::internal::CaptureStderr();
        platform::testing::startFromEnvironment();
        return ::testing::internal::GetCapturedStderr();
    }
    fs::path profile() const { return dir_ / platform::kProfileFileName; }

    fs::path dir_;
    std::optional<std::string> saved_;
};

struct ProfileFile {
    const char* why;
    std::function<void(const fs::path&)> make;
    const char* said;  // what standard error says after the profile's name
    bool loads;        // the requester the profile names is loaded
};
// GoogleTest finds this by argument lookup and prints the reason as the parameter, instead of a
// dump of the struct's bytes.
void PrintTo(const ProfileFile& c, std::ostream* os) { *os << c.why; }

// StationProfile already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ProfileFiles : public StationProfile, public ::testing::WithParamInterface<ProfileFile> {};

TEST_P(ProfileFiles, AreNamedOnStandardError) {
    GetParam().make(profile());
    std::string said = start();
    EXPECT_NE(said.find(profile().string() + ": "), std::string::npos) << GetParam().why << ": " << said;
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << GetParam().why << ": " << said;
    EXPECT_EQ(platform::station().vlm, GetParam().loads) << GetParam().why;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before
// start() reads it. Opening also truncates, which lets a test replace an earlier profile.
void writeProfile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The device and the FIFO must be turned away by their file type: reading /dev/zero has no end,
// and a plain open of a FIFO for reading waits for a writer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileFiles,
    ::testing::Values(
        ProfileFile{"an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                    "not a regular file", false},
        ProfileFile{"a FIFO that nobody writes", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
                    "not a regular file", false},
        ProfileFile{"a file far larger than any profile",
                    [](const fs::path& p) {
                        writeProfile(p, "Workstation\n  RESIDENT = VLM\n");
                        // Growing the file to 64 MiB pads it with zero bytes after two sound
                        // lines, so a reader that stopped early would load the requester; loads
                        // being false shows that it did not.
                        fs::resize_file(p, 64 << 20);
                    },
                    "more than", false},
        ProfileFile{"a UTF-8 byte-order mark", [](const fs::path& p) { writeProfile(p, "\xEF\xBB\xBFWorkstation\n  RESIDENT = VLM\n"); },
                    "line 1: ", false},
        ProfileFile{"an unknown section beside a sound one",
                    [](const fs::path& p) { writeProfile(p, "Workstation\n  RESIDENT = VLM\nWorkstaton\n  RESIDENT = BOTH\n"); },
                    "line 3: unknown section \"WORKSTATON\"", true}));

// What the profile names stands as a line number and a short, printable excerpt, never the line: a
// link may point at a file that is no profile at all, and its lines are none of the screen's business.
TEST_F(StationProfile, AFileThatIsNoProfileIsNotEchoed) {
    const std::string secretLine = "root:$y$j9T$Fh3kQw0Aa1bB2cC3dD4eE5fF6gG7hH8iI9jJ0kK:20228:0:99999:7:::";
    // Neither this line nor the one before has an equals sign, so both are taken as headings and
    // reach the unknown-section warning, where the excerpt is made.
    const std::string heading(10000, 'H');
    writeProfile(dir_ / "elsewhere", secretLine + "\n" + heading + "\n\x7F\xFE\xFFname\n");
    fs::create_symlink(dir_ / "elsewhere", profile());
    std::string said = start();
    // The excerpt is the first 24 characters in upper case, then three dots.
    EXPECT_NE(said.find("line 1: unknown section \"ROOT:$Y$J9T$FH3KQW0AA1BB..."), std::string::npos) << said;
    EXPECT_EQ(said.find("20228"), std::string::npos) << "the rest of the line is not shown: " << said;
    EXPECT_NE(said.find("line 2: unknown section \"" + std::string(24, 'H') + "...\""), std::string::npos) << said;
    EXPECT_EQ(said.find(std::string(25, 'H')), std::string::npos) << "a long heading is cut";
    // The three unprintable bytes each become a question mark; at seven characters the name is
    // under the cut, so no dots follow.
    EXPECT_NE(said.find("line 3: unknown section \"???NAME\""), std::string::npos) << "unprintable bytes are not sent: " << said;
    EXPECT_LT(said.size(), 400u) << said;
}

TEST_F(StationProfile, ALinkToARegularProfileIsFollowed) {
    writeProfile(dir_ / "shared.cfg", "Workstation\n  RESIDENT = VLM\n");
    fs::create_symlink(dir_ / "shared.cfg", profile());
    EXPECT_EQ(start(), "");
    EXPECT_TRUE(platform::station().vlm);
}

TEST_F(StationProfile, ASettingTooLongForItsConnectionIsNamedAndTheConnectionNotAttached) {
    writeProfile(profile(), "Workstation\n  RESIDENT = VLM\nConnection 1\n  SERVER = " + std::string(48, 'S') +
                                "\n  ADDRESS = 0000D501:7F000001D501:0451\nConnection 2\n  SERVER = " +
                                std::string(47, 'T') + "\n  ADDRESS = 0000D502:7F000001D502:0451\n"
                                "Connection 3\n  SERVER = FS3\n");
    std::string said = start();
    EXPECT_NE(said.find("line 4: SERVER is at most 47 characters; connection not attached"), std::string::npos) << said;
    EXPECT_NE(said.find("line 9: a connection without ADDRESS, not attached"), std::string::npos) << said;
    EXPECT_EQ(said.find("line 7"), std::string::npos) << "47 characters fit: " << said;
    auto* r = platform::requester::runningRequester();
    ASSERT_NE(r, nullptr);
    // Connection n sits in slot n - 1, so an unusable connection 1 leaves slot 0 free and does not
    // move connection 2 forward.
    EXPECT_FALSE(r->connections.slots()[0].inUse) << "not taken cut short";
    EXPECT_TRUE(r->connections.slots()[1].inUse);
    EXPECT_EQ(r->connections.slots()[1].serverName, std::string(47, 'T'));
}

TEST_F(StationProfile, RequesterSettingsTooLongForWhatReadsThemAreNamed) {
    // The length is 3 for "OU=", 245 for the filler and 6 for ".O=Org". The second profile adds an
    // X to make 255 and gives the server name a 48th character, so each setting is tried at its
    // limit and one past it.
    const std::string context = "OU=" + std::string(245, 'C') + ".O=Org";  // 254 characters: they fit
    writeProfile(profile(), "Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"" + context +
                                "\"\n  PREFERRED SERVER = " + std::string(47, 'P') + "\n");
    ASSERT_EQ(context.size(), 254u);
    EXPECT_EQ(start(), "") << "the longest that fit";
    writeProfile(profile(), "Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"" + context +
                                "X\"\n  PREFERRED SERVER = " + std::string(48, 'P') + "\n");
    std::string said = start();
    EXPECT_NE(said.find("line 4: NAME CONTEXT is over the 254 characters programs have room for; they start at the root"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("line 5: PREFERRED SERVER is at most 47 characters"), std::string::npos) << said;
}

// This silence is the baseline for the tests that look for a message: a start with a sound profile
// adds nothing of its own to standard error.
TEST_F(StationProfile, ASoundProfileSaysNothing) {
    writeProfile(profile(), "Workstation\n  RESIDENT = VLM\n");
    EXPECT_EQ(start(), "");
    EXPECT_TRUE(platform::station().vlm);
}

}  // namespace
