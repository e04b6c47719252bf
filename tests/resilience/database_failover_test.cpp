// The database's own failover under the replicas: a throw-away PostgreSQL primary with a streaming
// standby whose flush every commit waits for, both reached through one multi-host URI that asks for
// the read-write server. The primary is killed with SIGKILL while workstations change passwords
// through both replicas, the standby is promoted, and the replicas carry on over it: every change
// reported done is stored exactly once, and no change is half-stored (each user's private key opens
// under the password the store holds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/directory_client.h"
#include "kit/postgres_process.h"
#include "kit/server_process.h"
#include "kit/store_view.h"

namespace resilience {
namespace {

using namespace std::chrono_literals;
constexpr unsigned kUsers = 8;

std::string userName(unsigned i) { return "CN=U" + std::to_string(i) + ".OU=Sales.O=Org"; }
// Built by appending: at -O3 GCC 12 takes a literal put in front of a temporary for an overlapping copy.
std::string password(unsigned i, unsigned k) {
    std::string text("u");
    return text.append(std::to_string(i)).append("-").append(std::to_string(k));
}

// The store as it is now, once the database answers again.
std::unique_ptr<StoreView> storeWhenBack(const std::string& uri) {
    std::string error;
    for (int i = 0; i < 200; ++i) {
        if (auto s = StoreView::open(uri, error)) return s;
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

struct Chain {
    unsigned at = 0;        // the password the store holds: password(i, at)
    unsigned done = 0;      // changes reported done
    unsigned adopted = 0;   // changes not reported done that the store holds all the same
    unsigned afterPromotion = 0;
    std::string fault;
};

TEST(DatabaseFailover, ReplicasCarryOnOverThePromotedStandbyAndLoseNoChange) {
    if (std::string why = serverkit::PostgresServer::missingReason(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    auto primary = serverkit::PostgresServer::start(why);
    ASSERT_TRUE(primary) << why;
    ASSERT_TRUE(primary->createDatabase("directory", why)) << why;
    auto standby = primary->startStandby(why);
    ASSERT_TRUE(standby) << why;
    ASSERT_TRUE(primary->requireStandbyFlush(why)) << why;
    const std::string uri = serverkit::PostgresServer::multiHostUri(*primary, *standby, "directory");

    std::string users;
    for (unsigned i = 0; i < kUsers; ++i)
        users += ",\n    {\"name\": \"" + userName(i) + "\", \"password\": \"" + password(i, 0) + "\"}";
    serverkit::ServerNetwork network(serverkit::replicaTree(uri, users));
    const serverkit::Endpoint replicas[] = {network.start("FS2A", 2), network.start("FS2B", 2)};
    std::vector<Bytes> keys(kUsers);
    {
        auto store = storeWhenBack(uri);
        ASSERT_TRUE(store);
        for (unsigned i = 0; i < kUsers; ++i) keys[i] = store->privateKey(*store->entryId(userName(i)), password(i, 0)).value_or(Bytes{});
    }

    std::atomic<bool> stop{false}, promoted{false};
    std::vector<Chain> chains(kUsers);
    std::vector<std::thread> workstations;
    for (unsigned i = 0; i < kUsers; ++i) {
        workstations.emplace_back([&, i] {
            Chain& c = chains[i];
            for (unsigned n = 0; !stop && c.fault.empty(); ++n) {
                std::int32_t code = -1;
                try {
                    serverkit::DirectoryClient client(replicas[(i + n) % 2]);
                    code = client.changePassword(userName(i), password(i, c.at), password(i, c.at + 1));
                } catch (const std::exception&) {
                    code = -1;  // no service connection: the replica could not be reached
                }
                if (code == 0) {
                    ++c.at;
                    ++c.done;
                    c.afterPromotion += promoted ? 1 : 0;
                    continue;
                }
                // Not done: the store tells whether it happened all the same. A look counts only when
                // its reads did not fail (the primary may go just after the view connected to it). A
                // replica may still be finishing the change the workstation gave up on: its commit can
                // land between the two reads, so look again for a while before calling it lost.
                bool settled = false, back = true;
                for (int look = 0, tries = 0; look < 50 && !settled && tries < 250; ++tries) {
                    std::this_thread::sleep_for(tries == 0 ? 50ms : 100ms);
                    auto store = storeWhenBack(uri);
                    if (!store) {
                        back = false;
                        break;
                    }
                    auto id = store->entryId(userName(i));
                    const bool asNew = id && store->holds(*id, password(i, c.at + 1));
                    const bool asOld = id && store->holds(*id, password(i, c.at));
                    if (!id || store->failed()) continue;
                    ++look;
                    if (asNew) {
                        ++c.at;
                        ++c.adopted;
                    }
                    settled = asNew || asOld;
                }
                if (!back) {
                    c.fault = "the database never came back";
                    break;
                }
                if (!settled) c.fault = "the store holds neither the old nor the new password";
            }
        });
    }
    std::this_thread::sleep_for(1500ms);
    primary->kill();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(standby->promote(why)) << why;
    promoted = true;
    std::this_thread::sleep_for(2500ms);
    stop = true;
    for (auto& t : workstations) t.join();

    auto store = storeWhenBack(uri);
    ASSERT_TRUE(store);
    unsigned after = 0;
    for (unsigned i = 0; i < kUsers; ++i) {
        const Chain& c = chains[i];
        const std::string who = userName(i) + ": ";
        EXPECT_EQ(c.fault, "") << who;
        std::uint32_t id = *store->entryId(userName(i));
        EXPECT_TRUE(store->holds(id, password(i, c.at))) << who << "not the password of its last change";
        EXPECT_EQ(store->privateKey(id, password(i, c.at)), keys[i]) << who << "the key does not open under it";
        EXPECT_EQ(changesIn(store->audit(id)), c.done + c.adopted)
            << who << c.done << " changes done and " << c.adopted << " found stored after a lost answer";
        EXPECT_GT(c.done, 0u) << who;
        after += c.afterPromotion;
    }
    unsigned done = 0, adopted = 0;
    for (const auto& c : chains) done += c.done, adopted += c.adopted;
    std::printf("database failover: %u changes done (%u over the promoted standby), %u stored without their answer\n", done,
                after, adopted);
    EXPECT_GT(after, 0u) << "no change was done over the promoted standby";
}

}  // namespace
}  // namespace resilience
