// A workstation whose user lives in a partition held by two replicas: when the replica it has been
// talking to dies, a run may lose its request in flight, but the next run reaches the live replica;
// and so again when the other one dies in turn. Before, the requester kept the dead server's
// connection and every later run went to it.
#include <gtest/gtest.h>

#include "dscodes.h"
#include "kit/postgres_process.h"
#include "kit/server_process.h"
#include "kit/store_view.h"
#include "kit/workstation.h"

namespace resilience {
namespace {

const std::string kKim = "CN=Kim.OU=Sales.O=Org";

class Failover : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        postgres_ = serverkit::sharedPostgres(why);
        if (!postgres_) GTEST_SKIP() << why;
        auto db = serverkit::newDatabase(*postgres_, why);
        ASSERT_TRUE(db) << why;
        network_ = std::make_unique<serverkit::ServerNetwork>(serverkit::replicaTree(postgres_->uri(*db)));
        home_ = network_->start("FS1", 1);
        a_ = network_->start("FS2A", 1);
        b_ = network_->start("FS2B", 1);
        station_ = Workstation::make({kKim, "FS1", home_.port}, why);
        ASSERT_TRUE(station_) << why;
    }

    // Runs dspass until a run changes the password; a run whose request met the dead replica may
    // fail first, once. Whether the store now holds `to`.
    bool changeWithinTwoRuns(const std::string& from, const std::string& to) {
        for (int run = 0; run < 2; ++run) {
            auto r = station_->runDspass(from, to);
            if (r.succeeded() && r.output == successOutput()) return storeHolds(to);
            EXPECT_NE(failureCode(r.output), "") << "a failed run names its code: " << r.output;
        }
        return false;
    }
    bool storeHolds(const std::string& password) {
        std::string error;
        auto store = StoreView::open(network_->store("FS2A"), error);
        return store && store->holds(*store->entryId(kKim), password);
    }

    serverkit::PostgresServer* postgres_ = nullptr;
    std::unique_ptr<serverkit::ServerNetwork> network_;
    serverkit::Endpoint home_, a_, b_;
    std::unique_ptr<Workstation> station_;
};

TEST_F(Failover, TheNextRunReachesTheReplicaThatIsLeft) {
    ASSERT_TRUE(changeWithinTwoRuns("sales1", "second1"));
    network_->kill("FS2A");
    EXPECT_TRUE(changeWithinTwoRuns("second1", "third11"));
    network_->start("FS2A", 1, a_.port);
    network_->kill("FS2B");
    EXPECT_TRUE(changeWithinTwoRuns("third11", "fourth1"));
}

}  // namespace
}  // namespace resilience
