// A partition held by two replicas over one throw-away PostgreSQL store, beside a partition on a
// server of its own (SQLite): resolution answers locally on either replica and refers to both from
// elsewhere; what one replica writes (a change, refused proofs, a lock, the audit) the other sees;
// and two changes of one account at once through the two replicas give exactly one winner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/postgres_process.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

const std::string kKim = "CN=Kim.OU=Sales.O=Org";

class Replicas : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        postgres = sharedPostgres(why);
        if (!postgres) GTEST_SKIP() << why;
        auto made = newDatabase(*postgres, why);
        ASSERT_TRUE(made) << why;
        database = *made;
        network = std::make_unique<ServerNetwork>(replicaTree(postgres->uri(database)));
    }

    PostgresServer* postgres = nullptr;
    std::string database;
    std::unique_ptr<ServerNetwork> network;
};

TEST_F(Replicas, EitherReplicaAnswersLocallyAndOtherServersReferToBoth) {
    Endpoint fs1 = network->start("FS1"), a = network->start("FS2A"), b = network->start("FS2B");
    DirectoryClient client(fs1);
    Resolved referred = client.resolveOn(client.home(), kKim, kFlagsUser);
    ASSERT_EQ(referred.kind, 6u);
    ASSERT_EQ(referred.referrals.size(), 2u);
    EXPECT_EQ(referred.referrals[0].port, a.port);
    EXPECT_EQ(referred.referrals[1].port, b.port);
    Resolved onA = client.resolveOn(client.on(a), kKim, kFlagsUser);
    Resolved onB = client.resolveOn(client.on(b), kKim, kFlagsUser);
    EXPECT_EQ(onA.kind, 1u);
    EXPECT_EQ(onB.kind, 1u);
    EXPECT_EQ(onA.entryId, onB.entryId);
    EXPECT_TRUE(referred.entryValid);
    EXPECT_EQ(referred.entryId, onA.entryId);
    // From a replica, a name of the other partition is a referral as from any server.
    EXPECT_EQ(client.resolveOn(client.on(a), "CN=Admin.O=Org", kFlagsUser).kind, 6u);
    EXPECT_EQ(DirectoryClient(a).verifyPassword(kKim, "sales1"), 0);
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "sales1"), 0);
}

TEST_F(Replicas, WhatOneReplicaWritesTheOtherSees) {
    // One worker each, so that B's memory of the account is the one its next request meets.
    Endpoint a = network->start("FS2A", 1), b = network->start("FS2B", 1);
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "sales1"), 0);
    ASSERT_EQ(DirectoryClient(a).changePassword(kKim, "sales1", "sales2"), 0);
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "sales1"), DSS_FAILED_PROOF) << "B remembered the old hash";
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "sales2"), 0);
    // History lives in the store: the other replica bars the password just given up.
    EXPECT_EQ(DirectoryClient(b).changePassword(kKim, "sales2", "sales1"), DSS_PASSWORD_REUSED);
    // Refused proofs counted on both add up to one lock, which both enforce.
    EXPECT_EQ(DirectoryClient(a).verifyPassword(kKim, "wrong"), DSS_FAILED_PROOF);
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "wrong"), DSS_FAILED_PROOF);
    EXPECT_EQ(DirectoryClient(a).verifyPassword(kKim, "wrong"), DSS_FAILED_PROOF);
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "sales2"), DSS_ACCOUNT_LOCKED);
    EXPECT_EQ(DirectoryClient(a).verifyPassword(kKim, "sales2"), DSS_ACCOUNT_LOCKED);

    // The administrator's commands work on the shared store, through either replica's name.
    const std::string stores = network->dir() + "/stores";
    std::string output;
    ASSERT_EQ(network->run({"user", stores, "unlock", kKim}, "", output), 0) << output;
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "sales2"), 0);
    ASSERT_EQ(network->run({"user", stores, "list"}, "", output), 0) << output;
    EXPECT_EQ(output.find(kKim), output.rfind(kKim)) << "a shared store listed once: " << output;
    ASSERT_EQ(network->run({"user", stores, "audit", kKim}, "", output), 0) << output;
    EXPECT_NE(output.find("password changed"), std::string::npos) << output;
    EXPECT_NE(output.find("unlocked by admin"), std::string::npos) << output;
    ASSERT_EQ(network->run({"user", stores, "add", "CN=New.OU=Sales.O=Org"}, "first1\nfirst1\n", output), 0) << output;
    EXPECT_EQ(DirectoryClient(a).verifyPassword("CN=New.OU=Sales.O=Org", "first1"), 0);
    EXPECT_EQ(DirectoryClient(b).verifyPassword("CN=New.OU=Sales.O=Org", "first1"), 0);
}

TEST_F(Replicas, InitRefusesADatabaseThatHoldsAStoreAndLeavesItAsItWas) {
    std::string output;
    const std::string again = network->dir() + "/again";
    EXPECT_EQ(network->run({"init", again, network->dir() + "/tree.json"}, "", output), 1);
    EXPECT_NE(output.find("holds a dsserver store already"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(again + "/FS1.db")) << "all or nothing";
    EXPECT_FALSE(std::filesystem::exists(again + "/FS2A.store"));
    EXPECT_EQ(DirectoryClient(network->start("FS2A")).verifyPassword(kKim, "sales1"), 0);
}

TEST_F(Replicas, TwoChangesAtOnceThroughTwoReplicasHaveOneWinner) {
    const std::string hold = network->dir() + "/hold";
    // The first change waits inside its transaction, holding the account's row; the second, through
    // the other replica, starts meanwhile and must meet the first one's outcome, not the old hash.
    std::string why;
    auto db = newDatabase(*postgres, why);
    ASSERT_TRUE(db) << why;
    ServerNetwork net(replicaTree(postgres->uri(*db)), {{"DSSERVER_HOLD_CHANGE", hold}});
    Endpoint a = net.start("FS2A", 1), b = net.start("FS2B", 1);
    std::ofstream(hold) << "hold\n";
    auto first = std::async(std::launch::async, [a] { return DirectoryClient(a).changePassword(kKim, "sales1", "first1"); });
    for (int i = 0; i < 400 && !std::filesystem::exists(hold + ".held"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(hold + ".held")) << "the first change never reached its transaction";
    auto second = std::async(std::launch::async, [b] { return DirectoryClient(b).changePassword(kKim, "sales1", "second1"); });
    auto waiting = [&] {
        return postgres->query(*db, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")
            .value_or("0");
    };
    for (int i = 0; i < 400 && waiting() == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_NE(waiting(), "0") << "the second change never waited for the first";
    std::filesystem::remove(hold);
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), DSS_FAILED_PROOF);
    EXPECT_EQ(DirectoryClient(a).verifyPassword(kKim, "first1"), 0);
    EXPECT_EQ(DirectoryClient(b).verifyPassword(kKim, "second1"), DSS_FAILED_PROOF);
    EXPECT_EQ(postgres->query(*db, "SELECT count(*) FROM audit WHERE note = 'password changed'"), "1");
    EXPECT_EQ(postgres->query(*db, "SELECT count(*) FROM password_history"), "1");
}

}  // namespace
}  // namespace serverkit
