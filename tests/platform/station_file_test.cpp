// The state file holds the login record. It is opened by its own name and used only when it is a
// regular file of the running user with no other name; it is locked before anything changes, and a new
// state replaces the old one whole, so a full disk or a crash never leaves half of each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/requester/requester.h"
#include "platform/requester/requester_state.h"
#include "platform/requester/station_state.h"
#include "support/machine_fixture.h"
#include "tools/login_record/login_record_file.h"

namespace {

namespace fs = std::filesystem;
namespace rq = platform::requester;

constexpr uid_t kOtherUser = 65534;
const std::string kProfile = "Workstation\n  RESIDENT = VLM\n";
const std::vector<uint8_t> kRecord = {8, 0, 0, 0, 8, 0, 0, 0};

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// What a file looks like from outside: kind, mode, owner, links, inode and (for a regular file) contents.
struct Look {
    mode_t mode = 0;
    uid_t owner = 0;
    nlink_t links = 0;
    ino_t inode = 0;
    std::string contents;
    bool operator==(const Look&) const = default;
};
void PrintTo(const Look& l, std::ostream* os) {
    *os << "mode " << std::oct << l.mode << std::dec << ", owner " << l.owner << ", " << l.links << " links, inode "
        << l.inode << ", " << l.contents.size() << " bytes";
}
Look look(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {st.st_mode, st.st_uid, st.st_nlink, st.st_ino, S_ISREG(st.st_mode) ? readText(p) : std::string()};
}

class StationFile : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "dspass-statefile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        platform::testing::startBareMachine();
        fs::remove_all(dir_);
        MachineTest::TearDown();
    }
    fs::path file() const { return dir_ / rq::kStationFileName; }

    // One program on the station: the requester loads, the record is written to the task data store
    // (none: the store is left alone), the program ends. What was said on standard error.
    std::string run(const std::vector<uint8_t>* record) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(platform::testing::startMachine(kProfile, dir_));
        if (rq::RequesterState* r = rq::runningRequester(); r != nullptr && record != nullptr) {
            r->tds.erase(rq::kLoginRecordTag);
            EXPECT_TRUE(r->tds.write(rq::kLoginRecordTag, 0, *record));
            rq::persistIfChanged(*r);
        }
        platform::testing::startBareMachine();
        return ::testing::internal::GetCapturedStderr();
    }
    // The login record the next program finds, or nothing.
    std::optional<std::vector<uint8_t>> recordFound() {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(platform::testing::startMachine(kProfile, dir_));
        std::optional<std::vector<uint8_t>> found;
        if (rq::RequesterState* r = rq::runningRequester())
            if (const auto* entry = r->tds.find(rq::kLoginRecordTag)) found = entry->bytes;
        platform::testing::startBareMachine();
        ::testing::internal::GetCapturedStderr();
        return found;
    }
    // Names in the station directory, to see that no temporary file is left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

struct Refused {
    const char* why;
    std::function<bool(const fs::path& file)> make;  // false: cannot be made here (needs root), skip
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.why; }

class RefusedStationFile : public StationFile, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedStationFile, IsNamedAndLeftAsItWas) {
    if (!GetParam().make(file())) GTEST_SKIP() << GetParam().why << ": cannot be made without root";
    fs::path victim = dir_ / "victim.txt";
    Look before = look(file()), victimBefore = look(victim);

    std::string said = run(&kRecord);
    EXPECT_NE(said.find(file().string() + ": "), std::string::npos) << GetParam().why << ": " << said;
    EXPECT_EQ(look(file()), before) << GetParam().why << ": the name is left as it was";
    EXPECT_EQ(look(victim), victimBefore) << GetParam().why << ": what it points to is left as it was";
    EXPECT_EQ(recordFound(), std::nullopt) << GetParam().why << ": nothing was kept";
    EXPECT_EQ(look(file()), before) << GetParam().why << ": not by the next program either";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStationFile,
    ::testing::Values(
        Refused{"a symbolic link to the user's file",
                [](const fs::path& f) {
                    writeText(f.parent_path() / "victim.txt", "the user's notes\n");
                    ::chmod((f.parent_path() / "victim.txt").c_str(), 0644);
                    fs::create_symlink("victim.txt", f);
                    return true;
                }},
        Refused{"a symbolic link to nothing yet", [](const fs::path& f) {
                    fs::create_symlink("victim.txt", f);
                    return true;
                }},
        Refused{"a second name of the user's file",
                [](const fs::path& f) {
                    writeText(f.parent_path() / "victim.txt", "the user's notes\n");
                    ::chmod((f.parent_path() / "victim.txt").c_str(), 0644);
                    return ::link((f.parent_path() / "victim.txt").c_str(), f.c_str()) == 0;
                }},
        Refused{"a file another user made beforehand, open to all",
                [](const fs::path& f) {
                    writeText(f, "");
                    ::chmod(f.c_str(), 0666);
                    return ::chown(f.c_str(), kOtherUser, kOtherUser) == 0;
                }},
        Refused{"a FIFO", [](const fs::path& f) { return ::mkfifo(f.c_str(), 0644) == 0; }},
        Refused{"a directory", [](const fs::path& f) { return fs::create_directory(f); }}));

TEST_F(StationFile, TheLoginToolRefusesAsTheRequesterDoes) {
    writeText(dir_ / "victim.txt", "the user's notes\n");
    fs::create_symlink("victim.txt", file());
    std::string error;
    EXPECT_FALSE(loginrecord::storeLoginRecord(dir_, kRecord, error));
    EXPECT_EQ(error, file().string() + ": a symbolic link, refused");
    EXPECT_EQ(readText(dir_ / "victim.txt"), "the user's notes\n");
}

TEST_F(StationFile, ASoundFileIsKeptWithoutAWordAndNothingElseIsLeftBeside) {
    EXPECT_EQ(run(&kRecord), "");
    EXPECT_EQ(recordFound(), kRecord);
    std::vector<uint8_t> other = {8, 0, 0, 0, 9, 9, 9, 9};
    EXPECT_EQ(run(&other), "");
    EXPECT_EQ(recordFound(), other);
    EXPECT_EQ(names(), std::vector<std::string>{rq::kStationFileName}) << "no temporary file left behind";
    EXPECT_EQ(look(file()).mode & 0777, 0600u);
}

// A full disk: the file may grow by a few bytes only. The new state cannot be written, and the old one
// must survive whole instead of being overwritten up to where the disk ran out.
TEST_F(StationFile, ANewStateThatCannotBeWrittenLeavesTheOldOneWhole) {
    ASSERT_EQ(run(&kRecord), "");
    ASSERT_EQ(recordFound(), kRecord);
    std::size_t size = fs::file_size(file());

    std::vector<uint8_t> larger(200, 0x5A);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = size + 16;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    run(&larger);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(recordFound(), kRecord) << "the login record the file held before";
    EXPECT_EQ(names(), std::vector<std::string>{rq::kStationFileName}) << "the unfinished new file is removed";
}

// Another program holds the file: nothing may change before this one has the lock, not even the mode.
TEST_F(StationFile, NothingChangesBeforeTheLockIsHeld) {
    writeText(file(), "");
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    int other = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::atomic<mode_t> modeWhileLocked{0};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        modeWhileLocked = look(file()).mode & 0777;
        ::close(other);  // gives the lock back
    });
    std::string said = run(&kRecord);
    holder.join();
    EXPECT_EQ(modeWhileLocked.load(), 0644u) << "changed while another program held the lock";
    EXPECT_EQ(said, file().string() + ": another program is using this workstation; waiting up to 5 seconds for it to end\n")
        << "the wait is said at once";
    EXPECT_EQ(look(file()).mode & 0777, 0600u) << "tightened once the lock is ours";
    EXPECT_EQ(recordFound(), kRecord);
}

// A program that waited for the lock while the holder replaced the file must read the new file, not the
// old one it had opened.
TEST_F(StationFile, AProgramThatWaitedReadsWhatTheHolderWrote) {
    ASSERT_EQ(run(&kRecord), "");
    std::string error;
    auto held = rq::StationFile::open(dir_, error);
    ASSERT_TRUE(held) << error;
    std::vector<uint8_t> newer = {8, 0, 0, 0, 7, 7, 7, 7};
    rq::TaskDataStore tds;
    ASSERT_TRUE(tds.write(rq::kLoginRecordTag, 0, newer));
    std::vector<uint8_t> image = rq::encodeStationImage({}, tds);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program on the same station: it opens the file and waits for the lock. What it
        // inherited of this one goes first (the lock stays with this process's own descriptor).
        held.reset();
        std::string childError;
        auto waited = rq::StationFile::open(dir_, childError);
        std::optional<std::vector<uint8_t>> bytes = waited ? waited->read() : std::nullopt;
        ::_exit(bytes && *bytes == image ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other program is waiting by now
    ASSERT_TRUE(held->write(image));
    held.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the waiting program read the file that was replaced";
}

// Connections in the given slots, each with a name, a connection number and a sequence number.
std::array<rq::Connection, rq::kConnectionSlots> connections(std::initializer_list<std::size_t> used) {
    std::array<rq::Connection, rq::kConnectionSlots> slots{};
    for (std::size_t slot : used) {
        slots[slot].inUse = true;
        slots[slot].serverName = "FS" + std::to_string(slot);
        slots[slot].ncpConnection = static_cast<uint16_t>(slot + 1);
        slots[slot].sequence = static_cast<uint8_t>(slot);
    }
    return slots;
}

// Every request moves a sequence number. What changed is overwritten in the file the name stands for
// when it lies in the first sector; otherwise the caller writes the whole image. Either way the next
// program reads the new state.
TEST_F(StationFile, ChangesWithinTheFirstSectorAreWrittenInPlace) {
    rq::TaskDataStore tds;
    ASSERT_TRUE(tds.write(rq::kLoginRecordTag, 0, kRecord));
    auto slots = connections({0, 1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> first = rq::encodeStationImage(slots, tds);
    std::string error;
    auto held = rq::StationFile::open(dir_, error);
    ASSERT_TRUE(held) << error;
    ASSERT_TRUE(held->write(first));
    const ino_t inode = look(file()).inode;

    ++slots[1].sequence;
    const std::vector<uint8_t> moved = rq::encodeStationImage(slots, tds);
    EXPECT_TRUE(held->overwriteInPlace(first, moved));
    slots[0].ncpConnection = 77;  // a connection made again
    const std::vector<uint8_t> near = rq::encodeStationImage(slots, tds);
    EXPECT_TRUE(held->overwriteInPlace(moved, near));
    EXPECT_EQ(look(file()).inode, inode) << "the same file, not a new one";
    EXPECT_EQ(readText(file()), std::string(near.begin(), near.end()));
    std::vector<uint8_t> longer = near;
    longer.push_back(0);
    EXPECT_FALSE(held->overwriteInPlace(near, longer)) << "another length";

    ++slots[6].sequence;  // the seventh record: past the sector that holds the checksum
    const std::vector<uint8_t> far = rq::encodeStationImage(slots, tds);
    EXPECT_FALSE(held->overwriteInPlace(near, far));
    EXPECT_EQ(readText(file()), std::string(near.begin(), near.end())) << "left as it was";
    ASSERT_TRUE(held->write(far, rq::Durability::program));
    held.reset();  // flushed as it is let go

    auto next = rq::StationFile::open(dir_, error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(next->read(), far);
    EXPECT_EQ(names(), std::vector<std::string>{rq::kStationFileName});
}

}  // namespace
