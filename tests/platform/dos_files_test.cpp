// DOS file opens (21h, 3Dh) on host files: only a regular file opens, a FIFO never holds the program up,
// and the name itself is opened, not what a symbolic link points to. The rule-table search, which opens
// files in the current directory first, then moves on to the tables the build made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "ds_locale.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_paths.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kTableName = "437_UNI.001";

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// While it lives, a FIFO that someone opens for reading gets a writer, so an open that would block
// returns (and the test can see it succeed) instead of hanging.
class FifoUnblocker {
public:
    explicit FifoUnblocker(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
    ~FifoUnblocker() {
        done_ = true;
        thread_.join();
    }

private:
    void run() {
        while (!done_) {
            int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    fs::path fifo_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class DosFiles : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "dspass-dosfiles-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        saved_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(saved_);
        fs::remove_all(dir_);
        MachineTest::TearDown();
    }

    // DOS open for reading; the handle is closed again. Carry and AX as DOS left them.
    NWRegisterBlock open(const std::string& name) {
        nwreq::FarBuffer far(name.c_str(), name.size() + 1);
        NWRegisterBlock r{};
        r.ax = 0x3D00;
        r.ds = far.segment();
        r.dx = far.far().offset;
        FifoUnblocker unblocker(dir_ / name);
        nwreq::int21(r);
        if (!nwreq::carrySet(r)) {
            NWRegisterBlock c{};
            c.ax = 0x3E00;
            c.bx = r.ax;
            nwreq::int21(c);
        }
        return r;
    }

    fs::path dir_;
    fs::path saved_;
};

struct FileCase {
    const char* why;
    std::function<bool(const fs::path& name)> make;  // false: cannot be made here, skip
    bool opens;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.why; }

class DosFileKinds : public DosFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DosFileKinds, OnlyARegularFileOpens) {
    if (!GetParam().make(dir_ / kTableName)) {
        GTEST_SKIP() << GetParam().why << ": cannot be made without root";
    }
    NWRegisterBlock r = open(kTableName);
    EXPECT_EQ(nwreq::carrySet(r), !GetParam().opens) << GetParam().why;
    if (!GetParam().opens) {
        EXPECT_EQ(r.ax, platform::dos::kErrorAccessDenied) << GetParam().why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosFileKinds,
    ::testing::Values(
        FileCase{"a regular file", [](const fs::path& p) { writeText(p, "table"); return true; }, true},
        FileCase{"a FIFO would hold the program up until someone writes",
                 [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
        FileCase{"a symbolic link to a regular file is not the file DOS names",
                 [](const fs::path& p) {
                     writeText(p.parent_path() / "elsewhere", "table");
                     fs::create_symlink("elsewhere", p);
                     return true;
                 },
                 false},
        FileCase{"a symbolic link to an endless device",
                 [](const fs::path& p) {
                     fs::create_symlink("/dev/zero", p);
                     return true;
                 },
                 false},
        FileCase{"a directory", [](const fs::path& p) { return fs::create_directory(p); }, false},
        FileCase{"a second name of a regular file is that file: DOS has no links to refuse",
                 [](const fs::path& p) {
                     writeText(p.parent_path() / "first", "table");
                     return ::link((p.parent_path() / "first").c_str(), p.c_str()) == 0;
                 },
                 true},
        FileCase{"another user's file: tables are installed by someone else and read by all",
                 [](const fs::path& p) {
                     writeText(p, "table");
                     ::chmod(p.c_str(), 0644);
                     return ::chown(p.c_str(), kOtherUser, kOtherUser) == 0;
                 },
                 true}));

class RuleTableSearch : public DosFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RuleTableSearch, PassesOverWhatIsNoFileInTheCurrentDirectory) {
    ASSERT_TRUE(GetParam().make(dir_ / kTableName)) << GetParam().why;
    useBuiltRuleTables();
    int16 rc = 0;
    {
        FifoUnblocker unblocker(dir_ / kTableName);
        rc = NWInitUnicodeTables(1, 437);
    }
    EXPECT_EQ(rc, 0) << GetParam().why << ": the tables beside the command are found";
    if (rc == 0) NWFREEUNICODETABLES();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleTableSearch,
    ::testing::Values(FileCase{"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
                      FileCase{"a symbolic link to a file that is no table",
                               [](const fs::path& p) {
                                   writeText(p.parent_path() / "notes.txt", "not a rule table\n");
                                   fs::create_symlink("notes.txt", p);
                                   return true;
                               },
                               false}));

// Names match without regard to case, whatever the directory holds beside them: which host entry a
// DOS path names.
struct SpellingCase {
    const char* why;
    std::vector<std::string> onDisk;  // files made in the directory, "SUB/" prefixed ones in a folder
    std::string asked;                // the DOS path, relative to the directory
    std::string found;                // the host entry it resolves to; empty: none
    uint16 error = 0;
    bool crowded = false;  // among more entries than a search reads
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.why; }

class DosSpelling : public DosFiles, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(DosSpelling, NamesTheEntryWhateverItsCase) {
    for (const std::string& name : GetParam().onDisk) {
        fs::create_directories((dir_ / name).parent_path());
        writeText(dir_ / name, name);
    }
    for (int i = 0; GetParam().crowded && i < 1000; ++i) writeText(dir_ / ("filler" + std::to_string(i)), "");
    platform::dos::HostPath host = platform::dos::resolveDosPath(GetParam().asked);
    EXPECT_EQ(host.error, GetParam().error);
    if (GetParam().error == 0) {
        EXPECT_EQ(host.path, dir_ / GetParam().found);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosSpelling,
    ::testing::Values(
        SpellingCase{"the exact name", {"UNI_COL.001"}, "UNI_COL.001", "UNI_COL.001"},
        SpellingCase{"a lower-case file asked in upper case", {"uni_col.001"}, "UNI_COL.001", "uni_col.001"},
        SpellingCase{"a mixed-case file", {"Uni_Col.001"}, "uni_COL.001", "Uni_Col.001"},
        SpellingCase{"the exact name before the other spellings", {"uni_col.001", "UNI_COL.001", "Uni_col.001"},
                     "Uni_col.001", "Uni_col.001"},
        SpellingCase{"the upper-case name before the other spellings", {"uni_col.001", "UNI_COL.001"}, "Uni_col.001",
                     "UNI_COL.001"},
        SpellingCase{"a name of more letters than are spelled out", {"Stations/Workstation.cfg"},
                     "STATIONS\\WORKSTATION.CFG", "Stations/Workstation.cfg"},
        SpellingCase{"no such file", {"UNI_MON.001"}, "UNI_COL.001", "", platform::dos::kErrorFileNotFound},
        SpellingCase{"no such folder", {"UNI_COL.001"}, "NLS\\UNI_COL.001", "", platform::dos::kErrorPathNotFound},
        SpellingCase{"a mixed-case file in a crowded folder", {"Uni_Col.001"}, "UNI_COL.001", "Uni_Col.001", 0, true},
        SpellingCase{"a long name in a crowded folder", {"Workstation.cfg"}, "WORKSTATION.CFG", "Workstation.cfg", 0, true},
        SpellingCase{"no such file in a crowded folder", {}, "UNI_COL.001", "", platform::dos::kErrorFileNotFound, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A folder is read at most once while it stays as it was; an entry made, or taken away, after a
// search in it counts in the next one, however long the folder had stayed as it was before.
TEST_F(DosFiles, WhatChangesInAFolderAfterASearchCountsInTheNextOne) {
    writeText(dir_ / "notes.txt", "");
    // Until its last change is some seconds old, a folder is read again at each search.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(platform::dos::resolveDosPath("UNI_COL.001").error, platform::dos::kErrorFileNotFound);
    writeText(dir_ / "uni_col.001", "made after the search");
    EXPECT_EQ(platform::dos::resolveDosPath("UNI_COL.001").path, dir_ / "uni_col.001");
    fs::remove(dir_ / "uni_col.001");
    EXPECT_EQ(platform::dos::resolveDosPath("UNI_COL.001").error, platform::dos::kErrorFileNotFound);
    fs::rename(dir_ / "notes.txt", dir_ / "Uni_Col.001");
    EXPECT_EQ(platform::dos::resolveDosPath("UNI_COL.001").path, dir_ / "Uni_Col.001");
}

}  // namespace
