// The tree file's faults named with file and line, and the administrator's commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/admin/tree_file.h"

namespace serverkit {
namespace {

struct TreeFault {
    const char* reason;
    std::string text;
    std::string expected;  // ":LINE: part of the message"
};

std::string tree(const std::string& servers, const std::string& partitions, const std::string& users) {
    return "{\n\"servers\": [\n" + servers + "\n],\n\"partitions\": [\n" + partitions + "\n],\n\"users\": [\n" + users + "\n]\n}\n";
}
const std::string kServer = R"({"name": "FS1", "entry": "CN=FS1.O=Org", "port": 524, "network": "0000D501"})";
const std::string kPartition = R"({"root": "O=Org", "server": "FS1"})";
const std::string kUser = R"({"name": "CN=Admin.O=Org", "password": "secret"})";

void PrintTo(const TreeFault& f, std::ostream* os) { *os << f.reason; }

class TreeFaults : public ::testing::TestWithParam<TreeFault> {};

TEST_P(TreeFaults, AreNamedWithTheFileAndLine) {
    const std::string path = std::filesystem::temp_directory_path() / ("tree-fault-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << GetParam().text;
    std::string error;
    EXPECT_FALSE(dsserver::admin::readTreeFile(path, error)) << GetParam().reason;
    EXPECT_NE(error.find(path + GetParam().expected), std::string::npos) << GetParam().reason << ": " << error;
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TreeFaults,
    ::testing::Values(
        TreeFault{"not JSON", "{\n\"servers\": [\n,\n", ":3: not JSON"},
        TreeFault{"a port out of range", tree(R"({"name": "FS1", "entry": "CN=FS1.O=Org",
 "port": 70000, "network": "1"})", kPartition, kUser), ":4: \"port\" must be"},
        TreeFault{"a server without its entry", tree(R"({"name": "FS1", "port": 524, "network": "1"})", kPartition, kUser),
                  ":3: needs \"entry\""},
        TreeFault{"a network that is not hexadecimal", tree(R"({"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "xyz"})",
                                                            kPartition, kUser),
                  ":3: \"network\""},
        TreeFault{"a partition on a server not in the tree", tree(kServer, R"({"root": "O=Org", "server": "FS9"})", kUser),
                  ":6: no server \"FS9\""},
        TreeFault{"a user outside every partition", tree(kServer, kPartition, R"({"name": "CN=X.O=Elsewhere", "password": "p"})"),
                  ":9: \"CN=X.O=Elsewhere\" lies in no partition"},
        TreeFault{"a name given twice", tree(kServer, kPartition, kUser + ",\n" + kUser), ":10: \"CN=Admin.O=Org\" is named twice"},
        TreeFault{"one name in two forms", tree(kServer, kPartition, kUser + ",\n" + R"({"name": "Admin.Org", "password": "p"})"),
                  ":10: \"CN=Admin.O=Org\" is named twice"},
        TreeFault{"a name the naming rules refuse", tree(kServer, kPartition, R"({"name": "CN=X+Y.O=Org", "password": "p"})"),
                  ":9: the name \"CN=X+Y.O=Org\" is not a directory name: name syntax: typeless value after a typed one (code FEC9)"},
        TreeFault{"a key size the workstation cannot use",
                  tree(kServer, kPartition, R"({"name": "CN=Admin.O=Org", "password": "p", "key_bits": 1024})"),
                  ":9: \"key_bits\" must be"},
        TreeFault{"a referral of an unknown kind", tree(kServer, R"({"root": "O=Org", "server": "FS1", "referral": "maybe"})", kUser),
                  ":6: \"referral\" must be"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Admin, AddsAUserAndSetsAPasswordThatTheServerThenAccepts) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    std::string output;
    ASSERT_EQ(network.run({"user", stores, "add", "CN=New.OU=Sales.O=Org", "--min-length", "4"}, "first\n", output), 0) << output;
    EXPECT_NE(output.find("added to FS2"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "set-password", "CN=Admin.O=Org"}, "by-admin\n", output), 0) << output;
    EXPECT_NE(network.run({"user", stores, "add", "CN=Admin.O=Org"}, "again\n", output), 0);
    EXPECT_NE(network.run({"user", stores, "show", "CN=FS1.O=Org"}, "", output), 0);
    EXPECT_NE(output.find("not a user"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "list"}, "", output), 0);
    EXPECT_NE(output.find("CN=New.OU=Sales.O=Org"), std::string::npos) << output;

    network.start("FS2");
    DirectoryClient client(network.start("FS1"));
    EXPECT_EQ(client.verifyPassword("CN=New.OU=Sales.O=Org", "first"), 0);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "by-admin"), 0);
    EXPECT_EQ(client.changePassword("CN=Admin.O=Org", "by-admin", "by-user"), 0);  // the key survived the reset
    EXPECT_EQ(client.changePassword("CN=New.OU=Sales.O=Org", "first", "abc"), DSS_PASSWORD_TOO_SHORT);
    ASSERT_EQ(network.run({"user", stores, "audit"}, "", output), 0);
    for (const char* secret : {"first", "by-admin", "by-user"}) EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    EXPECT_NE(output.find("password changed"), std::string::npos) << output;
}

TEST(Admin, InitRefusesToOverwriteAStore) {
    ServerNetwork network(testTree());
    std::string output;
    EXPECT_EQ(network.run({"init", network.dir() + "/stores", network.dir() + "/tree.json"}, "", output), 1);
    EXPECT_NE(output.find("exists already"), std::string::npos) << output;
    EXPECT_EQ(network.run({"serve", "--help"}, "", output), 0);
    EXPECT_NE(output.find("usage: dsserver serve"), std::string::npos);
}

}  // namespace
}  // namespace serverkit
