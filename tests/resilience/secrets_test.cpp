// After a whole change nothing secret is left where it must not be: not in the client's far heap
// (released blocks included), not in a file the workstation or the server wrote (the store may hold
// the hashes and the key encrypted under them), not in the server's log or audit; and the state file
// and the store are the owner's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "command/password_change.h"
#include "kit/inprocess_server.h"
#include "kit/secret_scan.h"
#include "kit/server_process.h"
#include "kit/store_view.h"
#include "kit/workstation.h"
#include "platform/far_heap.h"
#include "platform/machine.h"
#include "server/crypto/password.h"
#include "support/machine_fixture.h"

namespace resilience {
namespace {

namespace fs = std::filesystem;
const std::string kUser = "CN=Admin.O=Org";
// A long, mixed string is hardly met by chance in a heap block, a store or a log, so a hit in a
// scan points to the password itself. The short "secret" of the usual test tree would not give
// that certainty.
const std::string kOld = "Qx7-first-passw0rd";
const std::string kNew = "Zk9-second-passw0rd";
constexpr std::size_t kPadOffset = 8, kPadSize = 1024;  // in the login proof: nonce, 1024, then the pad

// Only ASCII letters change, whatever the locale: "Qx7-first-passw0rd" becomes
// "QX7-FIRST-PASSW0RD". Digits, hyphens and bytes above 0x7F stay as they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string treeWithDistinctPasswords() {
    std::string tree = serverkit::testTree(60, 0);
    // The 8 characters replaced are the six letters and their two quotes. Only the first match
    // changes, and a tree without it makes replace throw std::out_of_range, so the tests cannot go
    // on with the wrong password.
    tree.replace(tree.find("\"secret\""), 8, "\"" + kOld + "\"");
    return tree;
}

// The passwords as typed and as hashed, the hashes, and the private key; with the login pad when known.
SecretSet secretsOf(StoreView& store, std::uint32_t user, bool withHashes) {
    SecretSet s;
    for (const std::string& p : {kOld, kNew}) {
        s.add("password " + p, p);
        // The password is searched for in capitals too, since a copy left in upper case gives it
        // away as well.
        s.add("password " + upper(p), upper(p));
    }
    auto u = store.user(user);
    // The hashes depend on the user's own hashId, so they can only be worked out after the store
    // is read. A caller about to scan the store itself passes false, because the hashes belong
    // there.
    if (withHashes && u) {
        auto oldHash = dsserver::crypto::passwordHash(u->hashId, kOld), newHash = dsserver::crypto::passwordHash(u->hashId, kNew);
        s.add("old password hash", oldHash);
        s.add("new password hash", newHash);
    }
    // The key opens only under the new password, so this must run after the change. If it does not
    // open, nothing is added and nothing is reported; the in-process test counts the pieces for
    // that reason.
    if (auto key = store.privateKey(user, kNew); key && u) s.addPieces("private key", *key, 16, 8, u->publicKey);
    return s;
}

// As strings, the findings can be compared with an empty list, and a failed test then prints each
// file with the secret found in it.
std::vector<std::string> describeAll(const std::vector<FileFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.file.string() + ": " + f.secret);
    return out;
}

// The mode must be exactly 0600: 0640 fails, and so does 0400. A file that is missing or cannot be
// read by stat counts as a failure too.
bool ownerOnly(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

void expectOwnerOnly(const fs::path& folder) {
    EXPECT_EQ(filesOpenToOthers(folder), std::vector<fs::path>{}) << folder;
}

class SecretsInProcess : public dstest::MachineTest {
protected:
    // This runs after a failed ASSERT as well, so a test that stops halfway does not leave the
    // heap keeping released blocks, or the station's machine running, for the next one.
    void TearDown() override {
        platform::farHeapKeepReleased(false);
        platform::testing::startBareMachine();
        dstest::MachineTest::TearDown();
    }

    // The command's whole sequence in this process with these keys; its status.
    int runCommand(const std::string& keys) {
        platform::testing::typeKeys(std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size()));
        // Text still buffered from the test must go out before descriptor 1 is redirected, or it
        // would land in the sink. The second flush, after the command, likewise sends the
        // command's last output to the sink and not to the restored stdout.
        std::fflush(stdout);
        int saved = ::dup(1);
        FILE* sink = std::tmpfile();
        ::dup2(::fileno(sink), 1);
        int status = dspass::changePassword();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        std::fclose(sink);
        return status;
    }

    serverkit::ServerNetwork network_{treeWithDistinctPasswords()};
};

TEST_F(SecretsInProcess, AWholeChangeLeavesNoSecretInTheFarHeapTheStationOrTheStore) {
    // 0x7F000001 is 127.0.0.1. Port 1 is only part of the address and must match the port in the
    // station's settings below; no server process is started in this test.
    const auto address = platform::requester::ipxForUdp(0x0000D501, 0x7F000001, 1);
    std::string error;
    auto server = InProcessServer::open(network_.store("FS1"), address, error);
    ASSERT_TRUE(server) << error;
    StationSettings settings{kUser, "FS1", 1};
    auto station = Workstation::make(settings, error);
    ASSERT_TRUE(station) << error;
    ASSERT_TRUE(platform::testing::startMachine(stationProfile(settings), station->folder()));
    dstest::resetClientState();
    useBuiltRuleTables();

    // Keeping must be on before the command runs, or the blocks it releases would be gone before
    // they could be searched.
    platform::farHeapKeepReleased(true);
    ASSERT_EQ(runCommand(kOld + "\r" + kNew + "\r"), 0);

    auto store = StoreView::open(network_.store("FS1"), error);
    ASSERT_TRUE(store) << error;
    const std::uint32_t user = *store->entryId(kUser);
    ASSERT_TRUE(store->holds(user, kNew));
    // The full set serves for memory and the workstation's folder, the one without hashes for the
    // stores.
    SecretSet everything = secretsOf(*store, user, true), unhashed = secretsOf(*store, user, false);
    std::vector<std::uint8_t> pad;
    for (const RanRequest& r : server->ran())
        if (r.verb == 58)
            if (auto proof = server->openSealed(r); proof && proof->size() >= kPadOffset + kPadSize)
                pad.assign(proof->begin() + kPadOffset, proof->begin() + kPadOffset + kPadSize);
    ASSERT_EQ(pad.size(), kPadSize) << "the finish login's proof did not open";
    std::size_t keyPieces = 0;
    // An empty or thin needle set would let the scans pass without looking for the key, so its
    // pieces are counted first.
    for (const Needle& n : everything.needles()) keyPieces += n.name.rfind("private key", 0) == 0 ? 1 : 0;
    EXPECT_GE(keyPieces, 10u) << "too little of the private key to look for";
    everything.addPieces("login pad", pad, 8, 6);
    unhashed.addPieces("login pad", pad, 8, 6);

    std::vector<std::string> inMemory;
    std::size_t blocks = 0;
    platform::farHeapVisitKept([&](std::span<const std::uint8_t> bytes, bool live) {
        ++blocks;
        for (const std::string& name : findSecrets(bytes, everything))
            inMemory.push_back(std::string(live ? "a live" : "a released") + " block of " + std::to_string(bytes.size()) +
                               " bytes: " + name);
    });
    EXPECT_GT(blocks, 10u) << "the far heap kept nothing to look at";
    EXPECT_EQ(inMemory, std::vector<std::string>{});
    platform::farHeapKeepReleased(false);

    platform::testing::startBareMachine();  // the requester unloads, and its state file is written and let go
    EXPECT_EQ(describeAll(scanFolder(station->folder(), everything)), std::vector<std::string>{});
    EXPECT_EQ(describeAll(scanFolder(network_.dir() + "/stores", unhashed)), std::vector<std::string>{});
    EXPECT_TRUE(ownerOnly(station->stateFile()));
    expectOwnerOnly(network_.dir() + "/stores");
}

// The real command against the real server: their files, the server's log and its audit.
TEST(Secrets, AWholeChangeOfTheCommandLeavesNoSecretInFilesTheLogOrTheAudit) {
    serverkit::ServerNetwork network(treeWithDistinctPasswords());
    network.keepLogs();
    serverkit::Endpoint fs1 = network.start("FS1", 2);
    std::string error;
    auto station = Workstation::make({kUser, "FS1", fs1.port}, error);
    ASSERT_TRUE(station) << error;
    auto run = station->runDspass(kOld, kNew);
    ASSERT_TRUE(run.succeeded()) << run.output;
    // The guess fails at the old password, so the new one given with it is never set. The guess
    // itself joins the secrets searched for below.
    auto wrong = station->runDspass("Wrong-guess-passw0rd", kNew);  // a refusal in the audit too
    EXPECT_EQ(failureCode(wrong.output), "FD63");
    network.stop("FS1");

    auto store = StoreView::open(network.store("FS1"), error);
    ASSERT_TRUE(store) << error;
    const std::uint32_t user = *store->entryId(kUser);
    ASSERT_TRUE(store->holds(user, kNew));
    SecretSet everything = secretsOf(*store, user, true), unhashed = secretsOf(*store, user, false);
    everything.add("wrong password", std::string("Wrong-guess-passw0rd"));
    unhashed.add("wrong password", std::string("Wrong-guess-passw0rd"));

    std::string audit;
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "audit"}, "", audit), 0) << audit;
    // The audit must hold the change before its lack of secrets means anything; an empty audit
    // would pass the search too.
    EXPECT_NE(audit.find("password changed"), std::string::npos) << audit;
    std::vector<std::uint8_t> auditBytes(audit.begin(), audit.end());
    EXPECT_EQ(findSecrets(auditBytes, everything), std::vector<std::string>{}) << audit;
    std::string log = network.log("FS1");
    EXPECT_EQ(findSecrets(std::vector<std::uint8_t>(log.begin(), log.end()), everything), std::vector<std::string>{});

    EXPECT_EQ(describeAll(scanFolder(station->folder(), everything)), std::vector<std::string>{});
    EXPECT_EQ(describeAll(scanFolder(network.dir() + "/stores", unhashed)), std::vector<std::string>{});
    EXPECT_TRUE(ownerOnly(station->stateFile()));
    expectOwnerOnly(network.dir() + "/stores");
    EXPECT_TRUE(ownerOnly(network.logPath("FS1")));
}

}  // namespace
}  // namespace resilience
