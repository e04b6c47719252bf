// A server killed with SIGKILL while a change holds its transaction open, and one killed just after
// a change: restarted, each user has the old or the new password, never neither, and the private key
// opens under the one that works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

const std::string kUser = "CN=Admin.O=Org";

bool keyOpens(const Endpoint& server, const std::string& password) {
    DirectoryClient client(server);
    auto [c, user] = client.resolve(kUser);
    Login login = client.beginLogin(*c, user.entryId);
    ServerKey key = client.serverKey(*c);
    Bytes hash = passwordHash(login.hashId, password), nonce, pad, encrypted;
    auto reply = c->request(58, client.finishRequest(user.entryId, *key.key, hash, login.challenge, nonce, pad, encrypted));
    return client.readFinish(reply, hash, nonce, pad, encrypted).checksOut;
}

// Restarted after the kill: the store holds together, one password works, the other does not, and the
// key opens under the one that works.
void expectAfterRestart(ServerNetwork& network, const std::string& works, const std::string& refused);

void expectIntact(const ServerNetwork& network) {
    std::string error;
    auto store = dsserver::store::Store::open(network.store("FS1"), error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->integrityHolds());
}

void expectAfterRestart(ServerNetwork& network, const std::string& works, const std::string& refused) {
    expectIntact(network);
    Endpoint again = network.start("FS1", 1);
    DirectoryClient client(again);
    EXPECT_EQ(client.verifyPassword(kUser, works), 0);
    EXPECT_EQ(client.verifyPassword(kUser, refused), DSS_FAILED_PROOF);
    EXPECT_TRUE(keyOpens(again, works));
}

TEST(Kill, InsideTheChangesTransactionLeavesTheOldPassword) {
    const std::string dir = ServerNetwork(testTree()).dir();  // a fresh name for the hold file only
    const std::string hold = dir + "-hold";
    ServerNetwork network(testTree(), {{"DSSERVER_HOLD_CHANGE", hold}});
    Endpoint fs1 = network.start("FS1", 1);
    std::ofstream(hold) << "hold\n";
    auto change = std::async(std::launch::async, [fs1] {
        DirectoryClient client(fs1);
        return client.changePassword(kUser, "secret", "changed1");
    });
    for (int i = 0; i < 200 && !std::filesystem::exists(hold + ".held"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(hold + ".held")) << "the change never reached its transaction";
    network.kill("FS1");
    std::filesystem::remove(hold);
    std::filesystem::remove(hold + ".held");
    EXPECT_NE(change.get(), 0);  // no answer: the client knows nothing changed for certain
    expectAfterRestart(network, "secret", "changed1");
}

TEST(Kill, AfterTheChangeKeepsTheNewPassword) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1", 1);
    {
        DirectoryClient client(fs1);
        ASSERT_EQ(client.changePassword(kUser, "secret", "changed1"), 0);
    }
    network.kill("FS1");
    expectAfterRestart(network, "changed1", "secret");
}

}  // namespace
}  // namespace serverkit
