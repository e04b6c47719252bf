// The requester's state outlives the program: the connection table and the task data store are kept in
// the station's state file, which is outside input when read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "platform/machine.h"
#include "platform/selectors.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/requester_state.h"
#include "platform/requester/station_state.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"
#include "support/scripted_endpoint.h"

namespace {

namespace fs = std::filesystem;
namespace rq = platform::requester;
using dstest::ScriptedEndpoint;

// Starts the requester several times over one station directory and checks what one run leaves for
// the next, both through the NW calls and by decoding the state file. In the fixture, boot()
// stands for a program start and startBareMachine() for its end; between the two a test can read
// or swap the file. ScriptedEndpoint objects play the servers and answer requests with the replies
// a test has queued. The StationImage tests at the end call the encoder and decoder directly,
// without a requester. sealed() links both kinds: it makes a damaged image pass the length and
// checksum tests so that the checks on the body are reached.
const std::string kProfile = "Workstation\n  RESIDENT = VLM\nConnection 1\n  SERVER = FS1\n  ADDRESS = " +
                             rq::formatIpxAddress(ScriptedEndpoint::testAddress(1)) + "\n";

class Persistence : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // Each boot() moves selectorsAtStart_ to the level of a loaded machine; TearDown needs the
        // bare level again once the requester is unloaded.
        bareSelectors_ = selectorsAtStart_;
        // A parameterised test's name holds a slash; the folder must be one level, or its parent stays behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / ("dspass-station-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        platform::testing::startBareMachine();  // unloads the requester, giving back the lock
        selectorsAtStart_ = bareSelectors_;
        MachineTest::TearDown();
        fs::remove_all(dir_);
    }
    // One program start on the station: the requester loads and reads the state file.
    void boot(const fs::path& directory, const std::string& profile = kProfile) {
        ASSERT_TRUE(platform::testing::startMachine(profile, directory));
        dstest::resetClientState();
        // Measured after the start and before the calls library is set up, so that the loaded
        // requester's own selectors are part of the starting level.
        selectorsAtStart_ = platform::liveSelectors();
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), 0);
    }
    fs::path file() const { return dir_ / rq::kStationFileName; }
    // A missing file reads as an empty vector, because a stream that did not open is at its end
    // from the first read.
    std::vector<uint8> contents() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Overwrites the whole file, or creates it. The callers do this while no requester is loaded,
    // so the next boot() is the first to see the new bytes.
    void replace(const std::vector<uint8>& bytes) const {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    fs::path dir_;
    std::size_t bareSelectors_ = 0;
};

// Shaped like a login record header: total 8, then part lengths 0, 8 and 0, which add up to the
// total.
const std::array<uint8, 8> kRecord{8, 0, 0, 0, 8, 0, 0, 0};

TEST_F(Persistence, StateSurvivesTwoStartsInA0600File) {
    ScriptedEndpoint server(ScriptedEndpoint::testAddress(5), 0x0321);
    auto address = ScriptedEndpoint::testAddress(5).bytes;
    boot(dir_);
    ASSERT_EQ(NWWRITETOTDS(0x110, 8, 0, kRecord.data()), 0);
    uint16 made = 0;
    // Endpoint 5 is not in the profile, so if its address is found after the second start, it can
    // have come only from the state file.
    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &made), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the login record";

    boot(dir_);
    // Zeroed, so that a match with kRecord proves the bytes were read back.
    std::array<uint8, 8> back{};
    uint16 count = 0;
    ASSERT_EQ(NWREADFROMTDS(0x110, 8, 0, back.data(), &count), 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(back, kRecord);
    uint16 found = 0;
    ASSERT_EQ(NWGETCONNECTIONIDFROMADDRESS(1, 12, address.data(), &found), 0);
    EXPECT_EQ(found, made) << "the connection made by address is still there";
    uint16 ncp = 0;
    ASSERT_EQ(NWDSGETCONNECTIONINFO(found, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ncp), 0);
    EXPECT_EQ(ncp, 0x0321) << "with the service connection the server gave";
    uint16 first = 0;
    EXPECT_EQ(NWGETCONNECTIONIDFROMADDRESS(1, 12, ScriptedEndpoint::testAddress(1).bytes.data(), &first), 0);
    EXPECT_EQ(first, 9) << "the profile's connection as well";
}

// One request of three bytes on the connection; the requester's code.
int16 ask(uint16 handle) {
    std::array<uint8, 3> request{1, 2, 3};
    std::array<uint8, 16> reply{};
    // The fragments hold far pointers into these buffers, so both must stay alive until
    // NWDSREQUEST has returned.
    nwreq::FarBuffer in(request.data(), request.size()), out(reply.data(), reply.size());
    NCPFragment sent{in.far(), static_cast<uint16>(request.size())}, received{out.far(), static_cast<uint16>(reply.size())};
    uint32 length = 0;
    return NWDSREQUEST(handle, 104, 1, &sent, 1, &received, &length);
}

// Returns 0 when the call fails, a value that differs from both handles the test expects, 9 and
// 10.
uint16 nearest() {
    uint16 handle = 0;
    return NWGETNEARESTDIRECTORYSERVICE(&handle) == 0 ? handle : 0;
}

// A server that stops answering: the login's connection to it is passed over by the nearest-server
// choice and by a search for its address, in this program and the next, until it answers again; a
// connection made by address is forgotten at once.
TEST_F(Persistence, ASilentServerIsPassedOverUntilItAnswersAgain) {
    auto section = [](int n, uint8 endpoint, int distance) {
        return "Connection " + std::to_string(n) + "\n  SERVER = FS" + std::to_string(n) + "\n  ADDRESS = " +
               rq::formatIpxAddress(ScriptedEndpoint::testAddress(endpoint)) + "\n  DISTANCE = " + std::to_string(distance) + "\n";
    };
    // FS1 is at distance 1 and FS2 at distance 5, so handle 9 wins as long as FS1 counts as
    // answering, and handle 10 is chosen only when it is passed over.
    const std::string profile = "Workstation\n  RESIDENT = VLM\n" + section(1, 1, 1) + section(2, 2, 5);
    // Each answers a new service connection, and a request only when the test scripts a reply.
    ScriptedEndpoint fs1(ScriptedEndpoint::testAddress(1)), fs2(ScriptedEndpoint::testAddress(2));
    // Not in the profile: its connection exists only because the test asks for it by address,
    // which is the kind that is dropped after a failure.
    ScriptedEndpoint replica(ScriptedEndpoint::testAddress(6));
    auto replicaAddress = ScriptedEndpoint::testAddress(6).bytes;
    boot(dir_, profile);
    ASSERT_EQ(nearest(), 9);
    // No reply is queued for FS1, so the request fails, and that failure marks the server as
    // silent.
    EXPECT_NE(ask(9), 0);
    EXPECT_EQ(nearest(), 10) << "the silent server is passed over";
    uint16 found = 0;
    EXPECT_NE(NWGETCONNECTIONIDFROMADDRESS(1, 12, ScriptedEndpoint::testAddress(1).bytes.data(), &found), 0)
        << "a connection to its address is made afresh";

    uint16 made = 0;
    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, replicaAddress.data(), &made), 0);
    EXPECT_NE(ask(made), 0);
    EXPECT_NE(NWGETCONNECTIONIDFROMADDRESS(1, 12, replicaAddress.data(), &found), 0) << "forgotten";

    boot(dir_, profile);
    EXPECT_EQ(nearest(), 10) << "the next program knows it is silent too";
    // Queued before the request below is sent; an empty reply is enough to count as an answer.
    fs1.reply(0, {});
    uint16 again = 0;
    // The search by address passes the silent connection over, so the handle returned here is not
    // assumed to be 9. The answer comes in on this handle, yet it must bring back handle 9, the
    // profile's connection to the same address.
    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, ScriptedEndpoint::testAddress(1).bytes.data(), &again), 0);
    EXPECT_EQ(ask(again), 0);
    EXPECT_EQ(nearest(), 9) << "an answer ends the silence";
}

TEST_F(Persistence, AnExistingFileIsTightenedTo0600) {
    // The file must exist before the start, with its mode set by chmod so that the umask has no
    // say in it. Being empty, it also holds no state to load.
    replace({});
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    boot(dir_);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Persistence, WithoutAStationDirectoryNothingPersists) {
    // An empty path means no station directory. The second start then finds nothing of what the
    // first one wrote to the entry.
    boot({});
    ASSERT_EQ(NWWRITETOTDS(0x110, 8, 0, kRecord.data()), 0);
    boot({});
    uint16 count = 0xFFFF;
    std::array<uint8, 8> back{};
    EXPECT_NE(NWREADFROMTDS(0x110, 8, 0, back.data(), &count), 0);
    EXPECT_EQ(count, 0);
    // dir_ was created by SetUp but not handed to the requester, so no state file may appear in
    // it.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Persistence, TheFileIsLockedWhileAProgramRuns) {
    boot(dir_);
    // flock locks belong to the open file description, not to the process. This separate open
    // therefore conflicts with the requester's lock although both live in the same process.
    int fd = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the call fail at once; without it the test would wait for a lock that its own
    // process holds.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held by the running requester";
    platform::testing::startBareMachine();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "given back when it unloads";
    ::close(fd);
}

// A program ended while its request is out (killed, or its terminal closed under it) leaves the state
// file as it stands at that moment. Were the request's sequence number not in it yet, the next program
// would send that number again and the server would answer from its reply cache with the reply meant
// for the program that died. So each request finds its number taken in the file when it arrives.
class NumbersTaken : public Persistence, public ::testing::WithParamInterface<const char*> {};

TEST_P(NumbersTaken, BeforeTheRequestGoesOut) {
    const bool shell = std::string(GetParam()) == "SHELL";
    const std::string profile = std::string("Workstation\n  RESIDENT = ") + GetParam() +
                                "\nConnection 1\n  SERVER = FS1\n  ADDRESS = " +
                                rq::formatIpxAddress(ScriptedEndpoint::testAddress(1)) + "\n";
    ScriptedEndpoint server(ScriptedEndpoint::testAddress(1), 0x0321);
    // One request as the server saw it, with the state file decoded at that same moment. The image
    // is optional because a file caught half written would not decode.
    struct Seen {
        uint8 sequence;
        uint16 connection;
        std::optional<rq::StationImage> file;
    };
    std::vector<Seen> seen;
    // Runs when the request arrives, before the client has its reply, which is the moment at which
    // a killed program would leave the file. It only collects; the checks come after the loop,
    // when the requests are done.
    server.onRequest = [&](const ScriptedEndpoint::Request& r) {
        seen.push_back(Seen{r.sequence, r.connection, rq::decodeStationImage(contents())});
    };
    boot(dir_, profile);
    for (int i = 0; i < 3; ++i) {
        // One reply is queued for each request, since an unanswered one would fail the ASSERT
        // below.
        server.reply(0, {0x5A});
        std::array<uint8, 4> request{1, 2, 3, 4};
        std::array<uint8, 8> reply{};
        nwreq::FarBuffer requestBuffer(request.data(), request.size()), replyBuffer(reply.data(), reply.size());
        NCPFragment out{requestBuffer.far(), static_cast<uint16>(request.size())};
        NCPFragment in{replyBuffer.far(), static_cast<uint16>(reply.size())};
        // The same first connection is handle 1 under SHELL and handle 9 under VLM; in the file
        // both are slot 0, which is read below.
        ASSERT_EQ(NWDSREQUEST(shell ? 1 : 9, 104, 1, &out, 1, &in, nullptr), 0) << GetParam();
    }
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        ASSERT_TRUE(s.file.has_value()) << GetParam() << ": a sound state file while the request is out";
        const rq::Connection& c = s.file->slots[0];
        EXPECT_EQ(c.ncpConnection, s.connection) << GetParam() << ": the service connection is in the file";
        // The file must already hold the number after the one in flight: while request 4 is out it
        // says 5. The cast makes the 8-bit number wrap, so 255 is followed by 0.
        EXPECT_EQ(c.sequence, static_cast<uint8>(s.sequence + 1))
            << GetParam() << ": request " << int(s.sequence) << " finds the file at " << int(c.sequence);
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, NumbersTaken, ::testing::Values("SHELL", "VLM"));

// A login record may fill the whole entry (total 2040): the next program reads it back whole. The 8 bytes
// key retrieval writes at 2039 are a secret of the session and never reach the file; what the file holds
// there is what lay beneath them, so a record they covered in memory is whole again in the next program.
TEST_F(Persistence, AWholeEntryLoginRecordSurvivesAndOnlyThePadStaysOut) {
    std::vector<uint8> record(2048);
    // Neighbouring bytes differ by 7, while the pad's first two differ by 11h, so the search for
    // the pad cannot hit the record by chance. At 2039 the record has C2h where the pad puts A1h,
    // so the two comparisons below cannot both pass by accident.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8>(i * 7 + 1);
    const std::array<uint8, 8> pad{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    auto readBack = [&] {
        std::vector<uint8> back(2048);
        uint16 count = 0;
        // EXPECT is used here because ASSERT needs a function that returns void, and this lambda
        // returns the bytes.
        EXPECT_EQ(NWREADFROMTDS(0x110, 2048, 0, back.data(), &count), 0);
        EXPECT_EQ(count, 2048);
        return back;
    };

    boot(dir_);
    ASSERT_EQ(NWWRITETOTDS(0x110, 2048, 0, record.data()), 0);
    boot(dir_);
    EXPECT_EQ(readBack(), record) << "bytes 2039 to 2046 are the record's, kept like the rest";

    // Covers bytes 2039 to 2046; byte 2047 stays the record's own.
    ASSERT_EQ(NWWRITETOTDS(0x110, 8, 2039, pad.data()), 0);  // as key retrieval leaves it
    std::vector<uint8> padded = record;
    std::copy(pad.begin(), pad.end(), padded.begin() + 2039);
    EXPECT_EQ(readBack(), padded) << "the running requester holds the pad";
    boot(dir_);
    // Read after the new start, so neither the earlier run's writes nor this load may have let the
    // pad through.
    std::vector<uint8> file = contents();
    EXPECT_EQ(std::search(file.begin(), file.end(), pad.begin(), pad.end()), file.end()) << "the pad is in the file";
    EXPECT_EQ(readBack(), record) << "the next program finds what lay beneath the pad";
}

// Re-seals a damaged body so that only the damage named is wrong, not the checksum.
std::vector<uint8> sealed(std::vector<uint8> file) {
    // The file needs at least a whole header, otherwise this subtraction would wrap. The length at
    // 8 and the checksum at 12 are little-endian and cover the body alone, so a change to the
    // magic or the version does not upset them.
    uint32 body = static_cast<uint32>(file.size() - rq::kStationHeaderSize);
    // 32-bit FNV-1a: xor the byte in first, then multiply, with the product wrapping at 32 bits.
    // It has to match the decoder's checksum, or the sealed cases would be refused for the wrong
    // reason.
    uint32 h = 2166136261u;
    for (std::size_t i = rq::kStationHeaderSize; i < file.size(); ++i) {
        h ^= file[i];
        h *= 16777619u;
    }
    for (int i = 0; i < 4; ++i) {
        file[8 + i] = static_cast<uint8>(body >> (8 * i));
        file[12 + i] = static_cast<uint8>(h >> (8 * i));
    }
    return file;
}

// One way to spoil a sound file. apply gets its own copy, so it can change the bytes in place and
// the good image stays as it was.
struct Damage {
    const char* why;
    std::function<std::vector<uint8>(std::vector<uint8>)> apply;
};

class Corrupt : public Persistence, public ::testing::WithParamInterface<Damage> {};

TEST_P(Corrupt, IsIgnoredAndReplacedByAFreshState) {
    boot(dir_);
    ASSERT_EQ(NWWRITETOTDS(0x110, 8, 0, kRecord.data()), 0);
    // Unloads the requester before the file is read and replaced, so that it is not holding the
    // file or writing to it meanwhile.
    platform::testing::startBareMachine();
    std::vector<uint8> good = contents();
    // The cases cut 3 bytes off the end and index into the body, so the sound file has to be long
    // enough for them.
    ASSERT_GT(good.size(), rq::kStationHeaderSize + 4);
    ASSERT_TRUE(rq::decodeStationImage(good).has_value());
    std::vector<uint8> bad = GetParam().apply(good);
    // Asked of the decoder first, so a failure here is told apart from one in the way the
    // requester handles a refused file.
    EXPECT_FALSE(rq::decodeStationImage(bad).has_value()) << GetParam().why;
    replace(bad);

    boot(dir_);
    uint16 count = 0xFFFF;
    std::array<uint8, 8> back{};
    // A refused file is dropped as a whole: the entry written earlier is not rescued, even where
    // the damage lies elsewhere.
    EXPECT_NE(NWREADFROMTDS(0x110, 8, 0, back.data(), &count), 0) << GetParam().why;
    uint16 first = 0;
    EXPECT_EQ(NWGETCONNECTIONIDFROMADDRESS(1, 12, ScriptedEndpoint::testAddress(1).bytes.data(), &first), 0)
        << "the profile's connections are there all the same";
    EXPECT_TRUE(rq::decodeStationImage(contents()).has_value()) << "written back as a sound file";
}

// Body: uint16 station port at 16, connection count at 18, the first 84-byte record at 20; after the
// records the entry count.
constexpr std::size_t kPort = rq::kStationHeaderSize;
constexpr std::size_t kCount = kPort + 2;
constexpr std::size_t kFirstRecord = kCount + 2;

// The cases without sealed() are refused by size, magic, version or checksum. The sealed ones pass
// those and must fail on the body itself, as with a count of 2 in front of a single record. The
// count 17 and the slot number 16 are each the first value past the end of a table of 16 slots.
INSTANTIATE_TEST_SUITE_P(
    Files, Corrupt,
    ::testing::Values(
        Damage{"empty", [](std::vector<uint8>) { return std::vector<uint8>{}; }},
        Damage{"header cut short", [](std::vector<uint8> f) { return std::vector<uint8>(f.begin(), f.begin() + 10); }},
        Damage{"body cut short", [](std::vector<uint8> f) { f.resize(f.size() - 3); return f; }},
        Damage{"cut short and re-sealed", [](std::vector<uint8> f) { f.resize(f.size() - 3); return sealed(f); }},
        Damage{"wrong magic", [](std::vector<uint8> f) { f[0] = 'X'; return f; }},
        Damage{"unknown version", [](std::vector<uint8> f) { f[4] = 3; return f; }},
        Damage{"a flipped byte", [](std::vector<uint8> f) { f.back() ^= 0x40; return f; }},
        Damage{"more connections than slots", [](std::vector<uint8> f) { f[kCount] = 17; return sealed(f); }},
        Damage{"a count the body cannot hold", [](std::vector<uint8> f) { f[kCount] = 2; return sealed(f); }},
        Damage{"slot out of range", [](std::vector<uint8> f) { f[kFirstRecord] = 16; return sealed(f); }},
        Damage{"server name without its terminator",
               [](std::vector<uint8> f) {
                   // Fills the whole name field, at offset 16 of the record, so that no zero byte
                   // is left to end it.
                   for (std::size_t i = 0; i < rq::kServerNameSize; ++i) f[kFirstRecord + 16 + i] = 'A';
                   return sealed(f);
               }},
        Damage{"entry length past the end",
               [](std::vector<uint8> f) {
                   // Steps over the one connection record, 20 + 84 = 104, and the two-byte entry
                   // count, which puts the first entry at 106. The length's low byte, 2 further
                   // on, becomes 255, although the entry holds 8 bytes and the file ends behind
                   // them.
                   std::size_t entry = kFirstRecord + rq::kConnectionRecordSize + 2;
                   f[entry + 2] = 0xFF;
                   return sealed(f);
               }},
        Damage{"bytes left over", [](std::vector<uint8> f) { f.push_back(0); return sealed(f); }},
        Damage{"larger than any state", [](std::vector<uint8> f) {
                   // One byte over the limit, with a matching length and checksum, so the size
                   // alone gives the reason to refuse it.
                   f.resize(rq::kStationFileLimit + 1, 0);
                   return sealed(f);
               }}),
    dstest::NameByWhy{});

TEST(StationImage, DuplicateSlotsAndTagsAreRefused) {
    std::array<rq::Connection, rq::kConnectionSlots> slots{};
    // One slot in use gives an image with exactly one connection record, which the offsets below
    // rely on.
    slots[0].inUse = true;
    rq::TaskDataStore tds;
    ASSERT_TRUE(tds.write(0x110, 0, std::vector<uint8>{1, 2}));
    std::vector<uint8> good = rq::encodeStationImage(slots, tds);
    ASSERT_TRUE(rq::decodeStationImage(good).has_value());

    std::vector<uint8> twoSlots = good;  // the one record given twice
    std::size_t recordAt = kFirstRecord;
    // The copied range comes from good, not from twoSlots, because a vector must not insert a
    // range of its own elements.
    twoSlots.insert(twoSlots.begin() + static_cast<long>(recordAt + rq::kConnectionRecordSize),
                    good.begin() + static_cast<long>(recordAt),
                    good.begin() + static_cast<long>(recordAt + rq::kConnectionRecordSize));
    // The count has to follow the extra record; otherwise the image would be refused for its
    // layout and not for the repeated slot.
    twoSlots[kCount] = 2;
    EXPECT_FALSE(rq::decodeStationImage(sealed(twoSlots)).has_value()) << "slot 0 twice";

    std::vector<uint8> twoTags = good;
    std::size_t entries = kFirstRecord + rq::kConnectionRecordSize;
    // The entry count becomes 2 and the single entry, which starts behind the two count bytes, is
    // appended once more.
    twoTags[entries] = 2;
    twoTags.insert(twoTags.end(), good.begin() + static_cast<long>(entries + 2), good.end());
    EXPECT_FALSE(rq::decodeStationImage(sealed(twoTags)).has_value()) << "tag 110h twice";
}

TEST(StationImage, KeepsTheStationPortAndReadsAFileFromBeforeItWasKeptAsNoPort) {
    std::array<rq::Connection, rq::kConnectionSlots> slots{};
    // Slot 3 and not slot 0, so the test also shows that a record returns to its own slot and not
    // simply to the first one.
    slots[3].inUse = true;
    slots[3].ncpConnection = 7;
    rq::TaskDataStore tds;
    ASSERT_TRUE(tds.write(0x110, 0, std::vector<uint8>{1, 2}));
    std::vector<uint8> file = rq::encodeStationImage(slots, tds, 0xC351);
    auto image = rq::decodeStationImage(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->stationPort, 0xC351);
    EXPECT_EQ(file[kPort], 0x51) << "little-endian, first in the body";
    EXPECT_EQ(file[kPort + 1], 0xC3);

    std::vector<uint8> older = file;  // version 1: the same body without the port
    // Removes the two port bytes, which leaves the connection count first in the body, as version
    // 1 has it.
    older.erase(older.begin() + static_cast<long>(kPort), older.begin() + static_cast<long>(kCount));
    older[4] = 1;
    auto old = rq::decodeStationImage(sealed(older));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->stationPort, 0) << "no port recorded";
    EXPECT_TRUE(old->slots[3].inUse);
    EXPECT_EQ(old->slots[3].ncpConnection, 7);
    ASSERT_NE(old->tds.find(0x110), nullptr);

    // Read as version 2, the connection count would be taken for the port and the start of the
    // record for the count, so the rest shifts by two bytes.
    older[4] = 2;  // the older body read as the newer layout does not add up
    EXPECT_FALSE(rq::decodeStationImage(sealed(older)).has_value());
}

TEST(StationImage, KeepsTheLoginRecordButNotTheLoginPadBehindIt) {
    std::array<rq::Connection, rq::kConnectionSlots> slots{};
    rq::TaskDataStore tds;
    const std::vector<uint8> record{0x5A, 0x17, 0xC3}, pad{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    ASSERT_TRUE(tds.write(rq::kLoginRecordTag, 0, record));
    // The pad lies far behind the 3-byte record, so this write stretches the entry to the pad's
    // offset plus 8 bytes.
    ASSERT_TRUE(tds.writeLoginPad(pad));
    std::vector<uint8> file = rq::encodeStationImage(slots, tds);
    EXPECT_EQ(std::search(file.begin(), file.end(), pad.begin(), pad.end()), file.end()) << "the pad is in the file";

    auto image = rq::decodeStationImage(file);
    ASSERT_TRUE(image.has_value());
    const rq::TdsEntry* entry = image->tds.find(rq::kLoginRecordTag);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->bytes.size(), rq::kLoginPadOffset + pad.size()) << "the entry keeps its length";
    EXPECT_TRUE(std::equal(record.begin(), record.end(), entry->bytes.begin()));
    // Nothing had been written beneath this pad, so zeros take its place in the file. Where a
    // record reaches that far, its own bytes are kept instead.
    EXPECT_EQ(std::count(entry->bytes.begin() + rq::kLoginPadOffset, entry->bytes.end(), 0), 8) << "read back as zeros";
    // Encoding must leave the pad out of the image without wiping it from the store, because the
    // running session still uses it.
    EXPECT_EQ(tds.find(rq::kLoginRecordTag)->bytes[rq::kLoginPadOffset], pad[0]) << "the requester's memory keeps them";
}

}  // namespace
