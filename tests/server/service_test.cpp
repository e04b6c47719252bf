// The directory service in process over a real store: the challenge's lifetime on a clock the test
// moves, the store file's own protection, and what a worker keeps in memory between messages.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/crypto/openssl.h"
#include "server/verbs/service.h"

namespace serverkit {
namespace {

using dsserver::wire::Clock;

class Service : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dsserver::crypto::initialise());
        std::string error;
        auto store = dsserver::store::Store::open(network.store("FS1"), error);
        ASSERT_TRUE(store) << error;
        service = dsserver::verbs::DirectoryService::open(std::move(store), error);
        ASSERT_TRUE(service) << error;
        entry = service->store().entryByName("CN=Admin.O=Org")->id;
        key = *certificateKey(service->identity().certificate);
    }
    std::int32_t run(std::uint32_t verb, const Bytes& data, Clock::time_point at, Bytes* reply = nullptr) {
        dsserver::wire::DirectoryCall call{7, {0x7F000001, 9}, verb, data};
        Bytes r = service->run(call, at);
        if (reply) reply->assign(r.begin() + 4, r.end());
        return static_cast<std::int32_t>(r[0] | r[1] << 8 | r[2] << 16 | std::uint32_t(r[3]) << 24);
    }
    // Begin login at `issued`, verify at `proved`.
    std::int32_t verifyAfter(Clock::time_point issued, Clock::time_point proved, const std::string& password = "secret") {
        Bytes reply;
        if (std::int32_t code = run(57, cat(le32(0), le32(entry)), issued, &reply)) return code;
        std::uint32_t hashId = reply[0] | reply[1] << 8 | reply[2] << 16 | std::uint32_t(reply[3]) << 24;
        Bytes challenge(reply.begin() + 4, reply.begin() + 8);
        return run(56, client.verifyRequest(entry, key, passwordHash(hashId, password), challenge), proved);
    }
    std::int32_t verify(const std::string& password) { return verifyAfter(Clock::now(), Clock::now(), password); }
    static Bytes cat(Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    ServerNetwork network{testTree(60)};
    std::unique_ptr<dsserver::verbs::DirectoryService> service;
    DirectoryClient client{{}};
    std::uint32_t entry = 0;
    PublicKey key;
};

TEST_F(Service, AChallengeLivesItsLifetimeAndNotASecondMore) {
    const auto t0 = Clock::now();
    EXPECT_EQ(verifyAfter(t0, t0 + std::chrono::seconds(60)), 0);
    EXPECT_EQ(verifyAfter(t0, t0 + std::chrono::seconds(61)), DSS_CHALLENGE_EXPIRED);
    // The expired challenge is gone: what follows has none.
    EXPECT_EQ(run(56, client.verifyRequest(entry, key, Bytes(16), Bytes(4)), t0), DSS_NO_CHALLENGE);
}

TEST_F(Service, AClosedConnectionTakesItsChallengeWithIt) {
    const auto t0 = Clock::now();
    Bytes reply;
    ASSERT_EQ(run(57, cat(le32(0), le32(entry)), t0, &reply), 0);
    service->connectionClosed(7);
    EXPECT_EQ(run(56, client.verifyRequest(entry, key, Bytes(16), Bytes(reply.begin() + 4, reply.begin() + 8)), t0),
              DSS_NO_CHALLENGE);
}

TEST_F(Service, TheStoreIsReadableByItsOwnerOnlyAndKeepsAWriteAheadLog) {
    struct stat st {};
    ASSERT_EQ(::stat(network.store("FS1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto mode = service->store().database().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    EXPECT_TRUE(service->store().integrityHolds());
}

// Draws of a few bytes come from a reserve that is refilled many times over here: none may repeat
// one before it or hand out the reserve's wiped bytes.
TEST(NonceBytes, StayFreshAcrossRefillsOfTheReserve) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        std::array<std::uint8_t, 8> draw{};
        ASSERT_TRUE(dsserver::crypto::nonceBytes(draw));
        std::uint64_t v = 0;
        for (auto b : draw) v = v << 8 | b;
        EXPECT_NE(v, 0u);
        EXPECT_TRUE(seen.insert(v).second) << "draw " << i << " repeats";
    }
    std::array<std::uint8_t, 3> odd{};  // a size that leaves a remainder in the reserve
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(dsserver::crypto::nonceBytes(odd));
}

// A change to the user's row made while the worker holds it in memory, by one of the ways a store
// changes: the next message must see it.
struct RowChange {
    const char* name;
    std::function<void(Service&)> make;
    const char* passwordAfter;  // verifies afterwards; "secret" is refused
    std::int32_t secretAfter;
};

void PrintTo(const RowChange& c, std::ostream* os) { *os << c.name; }

class ChangesBehindTheWorker : public Service, public ::testing::WithParamInterface<RowChange> {};

// A second connection to the worker's store, as another worker or process has.
std::unique_ptr<dsserver::store::Store> anotherConnection(Service& t) {
    std::string error;
    auto other = dsserver::store::Store::open(t.network.store("FS1"), error);
    EXPECT_TRUE(other) << error;
    return other;
}

// The user's password set to `password` through this connection, as an administrator sets it.
void setPassword(dsserver::store::Store& store, std::uint32_t entry, const std::string& password) {
    auto row = *store.user(entry);
    ASSERT_TRUE(store.setPassword(entry, passwordHash(row.hashId, password), row.encryptedKey, 1, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Each, ChangesBehindTheWorker,
    ::testing::Values(
        RowChange{"an_administrators_process",
                  [](Service& t) {
                      std::string output;
                      ASSERT_EQ(t.network.run({"user", t.network.dir() + "/stores", "set-password", "CN=Admin.O=Org"},
                                              "by-admin\nby-admin\n", output),
                                0)
                          << output;
                  },
                  "by-admin", DSS_FAILED_PROOF},
        RowChange{"another_connection",
                  [](Service& t) {
                      auto other = anotherConnection(t);
                      ASSERT_TRUE(other);
                      setPassword(*other, t.entry, "elsewhere");
                  },
                  "elsewhere", DSS_FAILED_PROOF},
        RowChange{"the_workers_own_connection",
                  [](Service& t) { setPassword(t.service->store(), t.entry, "own"); },
                  "own", DSS_FAILED_PROOF},
        RowChange{"a_lockout_counted_by_another_worker",
                  [](Service& t) {
                      auto other = anotherConnection(t);
                      ASSERT_TRUE(other);
                      const dsserver::store::Lockout lockout{1, 600, 900};
                      ASSERT_TRUE(other->recordFailure(t.entry, std::time(nullptr), lockout, {}));
                  },
                  nullptr, DSS_ACCOUNT_LOCKED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChangesBehindTheWorker, AreSeenByTheNextMessage) {
    ASSERT_EQ(verify("secret"), 0);
    ASSERT_EQ(verify("secret"), 0);  // now from memory
    GetParam().make(*this);
    if (HasFatalFailure()) return;
    EXPECT_EQ(verify("secret"), GetParam().secretAfter);
    if (GetParam().passwordAfter) {
        EXPECT_EQ(verify(GetParam().passwordAfter), 0);
    }
}

// The messages of one receive share a snapshot; one taken after the change must still see it.
TEST_P(ChangesBehindTheWorker, AreSeenByTheFirstMessageOfTheNextBatch) {
    service->batchBegins();
    ASSERT_EQ(verify("secret"), 0);
    ASSERT_EQ(verify("secret"), 0);
    service->batchEnds();
    GetParam().make(*this);
    if (HasFatalFailure()) return;
    service->batchBegins();
    EXPECT_EQ(verify("secret"), GetParam().secretAfter);
    if (GetParam().passwordAfter) {
        EXPECT_EQ(verify(GetParam().passwordAfter), 0);
    }
    service->batchEnds();
}

// The statements a connection runs, as SQLite starts them.
int traceStatement(unsigned, void* into, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<std::vector<std::string>*>(into)->push_back(sql ? sql : "");
    return 0;
}

TEST_F(Service, EachMessageReadsUnderOneTransactionAndAWarmOneReadsNoRow) {
    const std::uint32_t server = service->store().entryByName(service->identity().server.dn)->id;
    std::vector<std::string> statements;
    sqlite3_trace_v2(service->store().database().sqliteHandle(), SQLITE_TRACE_STMT, traceStatement, &statements);
    auto message = [&](std::uint32_t verb, const Bytes& data) {
        statements.clear();
        Bytes reply;
        EXPECT_EQ(run(verb, data, Clock::now(), &reply), 0);
        return statements;
    };
    auto selects = [](const std::vector<std::string>& run) {
        return std::count_if(run.begin(), run.end(), [](const std::string& s) { return s.rfind("SELECT", 0) == 0; });
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first message of each kind" : "the same again");
        for (const auto& run : {message(1, client.resolveRequest("CN=Admin.O=Org", kFlagsUser)),
                                message(57, cat(le32(0), le32(entry))), message(53, {}), message(3, client.readRequest(server))}) {
            if (run.empty()) continue;  // a message that needed nothing from the store
            ASSERT_GE(run.size(), 3u);
            EXPECT_EQ(run.front(), "BEGIN DEFERRED");
            EXPECT_EQ(run[1], "PRAGMA data_version");
            EXPECT_EQ(run.back(), "COMMIT");
            EXPECT_EQ(std::count(run.begin(), run.end(), "BEGIN DEFERRED"), 1);
            if (round == 1) {
                EXPECT_EQ(selects(run), 0) << run[2];
            }
        }
    }
    sqlite3_trace_v2(service->store().database().sqliteHandle(), 0, nullptr, nullptr);
}

TEST_F(Service, ABatchReadsUnderOneTransactionAProofUnderItsOwnAndEachSeesItsOwnWrites) {
    std::vector<std::string> statements;
    sqlite3_trace_v2(service->store().database().sqliteHandle(), SQLITE_TRACE_STMT, traceStatement, &statements);
    auto snapshots = [&] { return std::count(statements.begin(), statements.end(), "BEGIN DEFERRED"); };
    const Bytes resolve = client.resolveRequest("CN=Admin.O=Org", kFlagsUser), begin = cat(le32(0), le32(entry));
    ASSERT_EQ(verify("secret"), 0);  // warm
    statements.clear();
    service->batchBegins();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(run(1, resolve, Clock::now()), 0);
        ASSERT_EQ(run(57, begin, Clock::now()), 0);
    }
    service->batchEnds();
    EXPECT_EQ(snapshots(), 1);
    EXPECT_EQ(statements.back(), "COMMIT");

    // A proof's account gate reads under a snapshot of its own message: begin login's, then verify's.
    statements.clear();
    service->batchBegins();
    ASSERT_EQ(verify("secret"), 0);
    service->batchEnds();
    EXPECT_EQ(snapshots(), 2);
    sqlite3_trace_v2(service->store().database().sqliteHandle(), 0, nullptr, nullptr);

    // The refusals this worker counts lock the account; the batch's next message finds it locked.
    service->batchBegins();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(verify("wrong"), DSS_FAILED_PROOF);
    EXPECT_EQ(verify("secret"), DSS_ACCOUNT_LOCKED);
    service->batchEnds();
}

}  // namespace
}  // namespace serverkit
