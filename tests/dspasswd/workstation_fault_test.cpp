// A workstation that is not whole is named for what it is: DSPASS_STATION naming a missing path, a file,
// a directory without a profile or one this user cannot read; a state file owned by another user. None
// of them is "No requester is loaded" or "Nobody is logged in" alone, and nothing is sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "console/tmux_session.h"
#include "dspasswd/loopback_directory.h"
#include "dspasswd/workstation.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNobody = "65534";  // the unprivileged user of every Debian system

struct Fault {
    const char* name;
    const char* station;  // under the test's folder; empty: the test's folder itself
    bool asNobody;        // run as the unprivileged user, for whom the folder is unreadable
    int status;
    const char* said;     // after "dspasswd: No requester is loaded: DSPASS_STATION names <folder>/<station>, "
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class StationVariable : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("dspasswd-fault-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "empty");
        fs::create_directories(folder_ / "locked");
        std::ofstream(folder_ / "locked" / "NET.CFG") << "Workstation\n  RESIDENT = VLM\n";
        fs::permissions(folder_ / "locked", fs::perms::owner_all);
        std::ofstream(folder_ / "a-file") << "not a workstation\n";
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_P(StationVariable, IsNamedWithThePath) {
    const Fault& f = GetParam();
    if (f.asNobody && ::geteuid() != 0) GTEST_SKIP() << "only root can run it as another user";
    const fs::path station = folder_ / f.station;
    const std::string run = std::string(f.asNobody ? "setpriv --reuid=" + std::string(kNobody) + " --regid=" +
                                                         kNobody + " --clear-groups "
                                                   : "") +
                            "env DSPASS_STATION=" + dstest::shellQuoted(station.string()) + " " + DSPASSWD_BINARY +
                            " --stdin </dev/null 2>&1; echo \"[status $?]\"";
    const std::string out = dstest::shell(run);
    EXPECT_NE(out.find("dspasswd: No requester is loaded: DSPASS_STATION names " + station.string() + ", " + f.said +
                       " (code 88FF).\n[status " + std::to_string(f.status) + "]"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StationVariable,
    ::testing::Values(Fault{"AMissingPath", "missing", false, 3, "which does not exist"},
                      Fault{"AFile", "a-file", false, 3, "which is not a directory"},
                      Fault{"ADirectoryWithoutAProfile", "empty", false, 3, "which holds no NET.CFG"},
                      Fault{"ADirectoryThisUserCannotRead", "locked", true, 3,
                            "a directory this user cannot read (Permission denied)"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// The state file holding the login belongs to someone else: it is neither read nor written, and the user
// is told so rather than that nobody is logged in.
TEST(StateFile, OwnedByAnotherUserIsNamedAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the file away";
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address());
    const fs::path file = station.directory() / "STATION.DAT";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    const dspasswdtest::Outcome o = dspasswdtest::runDspasswd(station, {"--stdin"}, "Secret1\nAmple-Harbour-42\n");
    EXPECT_EQ(o.status, 5) << o.err;
    EXPECT_NE(o.err.find("dspasswd: The workstation's state file " + file.string() +
                         " is owned by nobody, not by this user, so what the login left there cannot be read "
                         "(code FEA8).\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("Nobody is logged in"), std::string::npos) << o.err;
    EXPECT_TRUE(directory.verbs().empty());
}

}  // namespace
