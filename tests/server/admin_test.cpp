// The tree file's faults named with file and line, and the administrator's commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/admin/tree_file.h"
#include "server/store/store.h"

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
        TreeFault{"a server name that climbs out of the folder",
                  tree(R"({"name": "../escaped", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                       R"({"root": "O=Org", "server": "../escaped"})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a server name that is a path", tree(R"({"name": "/tmp/FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                                                      R"({"root": "O=Org", "server": "/tmp/FS1"})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a server name holding a zero character",
                  tree(R"({"name": "FS\u00001", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                       R"({"root": "O=Org", "server": "FS\u00001"})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a server name of 48 characters",
                  tree(R"({"name": ")" + std::string(48, 'S') + R"(", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                       R"({"root": "O=Org", "server": ")" + std::string(48, 'S') + R"("})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a user name holding a terminal escape",
                  tree(kServer, kPartition, R"({"name": "CN=\u001b[2JX.O=Org", "password": "p"})"), ":9: \"name\" must be"},
        TreeFault{"a user name of 257 characters",
                  tree(kServer, kPartition, R"({"name": "CN=)" + std::string(248, 'x') + R"(.O=Org", "password": "p"})"),
                  ":9: \"name\" must be"},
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

TEST(Admin, UserAddRefusesANameThatIsNotValidPrintableUtf8OfAtMost256Characters) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    std::string output;
    for (const std::string& name : {"CN=" + std::string(100000, 'x') + ".O=Org", std::string("CN=\xff\xfe.O=Org"),
                                    std::string("CN=\x1b]0;owned\x07.O=Org"), std::string("CN=A\x7f.O=Org"),
                                    std::string("CN=\xc0\xaf.O=Org")}) {
        EXPECT_EQ(network.run({"user", stores, "add", name}, "password\n", output), 1) << name.substr(0, 40);
        EXPECT_NE(output.find("must be valid UTF-8"), std::string::npos) << output.substr(0, 200);
    }
    ASSERT_EQ(network.run({"user", stores, "add", "CN=Zo\xc3\xab.O=Org"}, "password\n", output), 0) << output;
    ASSERT_EQ(network.run({"user", stores, "list"}, "", output), 0);
    EXPECT_EQ(output.find("owned"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 5) << output;
    EXPECT_NE(output.find("CN=Zo\xc3\xab.O=Org"), std::string::npos) << output;
    {  // a name a store holds from before these rules
        std::string error;
        auto s = dsserver::store::Store::open(stores + "/FS1.db", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->addEntry({0x7FFF, "CN=\x1b[2J\xff.O=Org", "container"}, {}));
        ASSERT_TRUE(s->audit({std::time(nullptr), 0x7FFF, "admin", 0, 0, "a raw name"}));
    }
    ASSERT_EQ(network.run({"user", stores, "audit"}, "", output), 0);
    EXPECT_NE(output.find("CN=\\x1B[2J\\xFF.O=Org"), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

TEST(Admin, InitLeavesAnExistingFoldersModeAloneAndRefusesOneOthersCanWrite) {
    ServerNetwork network(testTree());
    std::string output;
    for (auto [mode, status] : {std::pair{0750, 0}, std::pair{0777, 1}}) {
        const std::string dir = network.dir() + "/mode" + std::to_string(mode);
        std::filesystem::create_directory(dir);
        ::chmod(dir.c_str(), static_cast<mode_t>(mode));
        EXPECT_EQ(network.run({"init", dir, network.dir() + "/tree.json"}, "", output), status) << output;
        struct stat st {};
        ::stat(dir.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(mode));
        EXPECT_EQ(std::filesystem::exists(dir + "/FS1.db"), status == 0);
        if (status != 0) {
            EXPECT_NE(output.find("others can write"), std::string::npos) << output;
        }
    }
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
