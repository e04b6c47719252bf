// The directory service in process over a real store: the challenge's lifetime on a clock the test
// moves, and the store file's own protection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/crypto/openssl.h"
#include "server/verbs/service.h"

namespace serverkit {
namespace {

using dsserver::wire::Clock;

class Service : public ::testing::Test {
protected:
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
    std::int32_t verifyAfter(Clock::time_point issued, Clock::time_point proved) {
        Bytes reply;
        EXPECT_EQ(run(57, cat(le32(0), le32(entry)), issued, &reply), 0);
        std::uint32_t hashId = reply[0] | reply[1] << 8 | reply[2] << 16 | std::uint32_t(reply[3]) << 24;
        Bytes challenge(reply.begin() + 4, reply.begin() + 8);
        return run(56, client.verifyRequest(entry, key, passwordHash(hashId, "secret"), challenge), proved);
    }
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

}  // namespace
}  // namespace serverkit
