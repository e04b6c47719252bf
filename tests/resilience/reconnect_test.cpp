// A workstation's connections outlive the program that made them, as the resident requester's do; the
// server knows a connection by the socket it came from, which is gone when dspass ends, and forgets
// every connection when it starts again. The next run must still go through.
#include <gtest/gtest.h>

#include "dscodes.h"
#include "kit/server_process.h"
#include "kit/store_view.h"
#include "kit/workstation.h"

namespace resilience {
namespace {

const std::string kUser = "CN=Admin.O=Org";

class Reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = network_.start("FS1", 1);
        std::string error;
        station_ = Workstation::make({kUser, "FS1", server_.port}, error);
        ASSERT_TRUE(station_) << error;
    }

    void expectChanged(const std::string& from, const std::string& to) {
        auto run = station_->runDspass(from, to);
        EXPECT_TRUE(run.succeeded()) << compare::describe(run) << "\n" << run.output;
        EXPECT_EQ(run.output, successOutput());
        std::string error;
        auto store = StoreView::open(network_.store("FS1"), error);
        ASSERT_TRUE(store) << error;
        EXPECT_TRUE(store->holds(*store->entryId(kUser), to));
    }

    serverkit::ServerNetwork network_{serverkit::testTree()};
    serverkit::Endpoint server_;
    std::unique_ptr<Workstation> station_;
};

TEST_F(Reconnect, ASecondRunOnTheSameWorkstationChangesAgain) {
    expectChanged("secret", "second1");
    expectChanged("second1", "third11");
}

TEST_F(Reconnect, ARunAfterTheServerStartedAgainChanges) {
    expectChanged("secret", "second1");
    network_.kill("FS1");
    network_.start("FS1", 1, server_.port);
    expectChanged("second1", "third11");
}

}  // namespace
}  // namespace resilience
