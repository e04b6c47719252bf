// The store and the administrator's commands beside a running server and over many changes:
// concurrent adds, the password history's size, an administrator's password racing a user's change,
// every subcommand's --help, and how soon a server stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/postgres_process.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

// The tests run administrator commands as separate processes beside a live server and then read
// the result three ways: through the command's output, through a client, and by opening the store
// directly with openStore(). The two tables of cases run one body over different stores or
// different moments. Names and tree are chosen first, then the server starts, the commands run,
// and only then is the store inspected. A store that cannot be opened fails the test here and
// still returns an empty pointer, which callers must not use.
std::unique_ptr<dsserver::store::Store> openStore(const ServerNetwork& network, const std::string& name) {
    std::string error;
    auto s = dsserver::store::Store::open(network.store(name), error);
    EXPECT_TRUE(s) << error;
    return s;
}

// Where the adds go: a server's own SQLite file, or the PostgreSQL store its replicas share (where
// two transactions that read the highest ID at once both read the same one unless they queue).
struct AddsCase {
    const char* reason;
    bool shared;
};

// GoogleTest finds this function by the type of its argument and prints the reason where it would
// otherwise print raw bytes.
void PrintTo(const AddsCase& c, std::ostream* os) { *os << c.reason; }

class ConcurrentAdds : public ::testing::TestWithParam<AddsCase> {};

TEST_P(ConcurrentAdds, EightAddsOfEightNamesAtOnceAddEight) {
    std::string tree = testTree(), holder = "FS1", other = "FS2", below = ".O=Org";
    if (GetParam().shared) {
        std::string why;
        PostgresServer* postgres = sharedPostgres(why);
        // Without a PostgreSQL server the shared case is skipped with the reason and not failed,
        // while the SQLite case still runs.
        if (!postgres) GTEST_SKIP() << why;
        auto database = newDatabase(*postgres, why);
        ASSERT_TRUE(database) << why;
        tree = replicaTree(postgres->uri(*database));
        // The names move below OU=Sales, to the store that FS2A holds, and FS1 becomes the other
        // store, which knows the new users only by reference.
        holder = "FS2A", other = "FS1", below = ".OU=Sales.O=Org";
    }
    ServerNetwork network(tree);
    network.start(holder);  // the adds run beside a server, as they would
    const std::string stores = network.dir() + "/stores";
    auto nameOf = [&](int i) { return "CN=Add" + std::to_string(i) + below; };
    // Each future brings back the exit status and output of one command, so the checks are made on
    // the test's own thread.
    std::vector<std::future<std::pair<int, std::string>>> adds;
    // The async policy gives every add a thread of its own. Deferred calls would run one by one
    // inside get(), and nothing would compete. The index is captured by value because the loop
    // changes it.
    for (int i = 0; i < 8; ++i)
        adds.push_back(std::async(std::launch::async, [&, i] {
            std::string output;
            int status = network.run({"user", stores, "add", nameOf(i)}, "added-pw\nadded-pw\n", output);
            return std::make_pair(status, output);
        }));
    for (auto& a : adds) {
        auto [status, output] = a.get();
        EXPECT_EQ(status, 0) << output;
    }
    auto held = openStore(network, holder);
    auto elsewhere = openStore(network, other);
    // Two users given the same ID would fall together in the set and leave fewer than 8.
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 8; ++i) {
        auto e = held->entryByName(nameOf(i));
        ASSERT_TRUE(e) << i;
        ids.insert(e->id);
        EXPECT_EQ(elsewhere->externalReference(e->name), e->id) << "the other store knows it by the same ID";
    }
    EXPECT_EQ(ids.size(), 8u);
    // The running server has to see users that other processes added to its store, without a
    // restart.
    DirectoryClient client(network.endpoint(holder));
    EXPECT_EQ(client.verifyPassword(nameOf(7), "added-pw"), 0);
}

// Names of test cases may hold only letters, digits and underscores, so the reasons, with their
// spaces, cannot serve and a short word is used.
INSTANTIATE_TEST_SUITE_P(Table, ConcurrentAdds,
                         ::testing::Values(AddsCase{"a server's own SQLite store", false},
                                           AddsCase{"a PostgreSQL store shared by two replicas", true}),
                         [](const auto& info) { return info.param.shared ? "shared" : "own"; });

TEST(Concurrency, TheHistoryKeepsAsManyHashesAsThePolicyBars) {
    ServerNetwork network(testTree());
    DirectoryClient client(network.start("FS1", 1));
    // Pat's policy bars 2 earlier passwords, Admin's none.
    std::string previous = "pat-pass";
    // Twelve changes run from pat-new0 to pat-new11, far more than the policy looks back on, so
    // the history has to be pruned on the way.
    for (int i = 0; i < 12; ++i) {
        std::string next = "pat-new" + std::to_string(i);
        ASSERT_EQ(client.changePassword("CN=Pat.O=Org", previous, next), 0) << i;
        previous = next;
    }
    // The current one and the two before it are barred; the one before those was pruned and is not.
    for (const char* barred : {"pat-new11", "pat-new10", "pat-new9"})
        EXPECT_EQ(client.changePassword("CN=Pat.O=Org", previous, barred), DSS_PASSWORD_REUSED) << barred;
    // With pat-new11 current and 2 earlier ones barred, pat-new10 and pat-new9 are refused and
    // pat-new8 is the first that may return.
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", previous, "pat-new8"), 0) << "no longer barred";
    // The last change goes back to the first password, which is allowed because this policy bars
    // none.
    const char* admin[] = {"secret", "admin-1", "admin-2", "admin-3", "secret"};
    for (int i = 0; i + 1 < 5; ++i) ASSERT_EQ(client.changePassword("CN=Admin.O=Org", admin[i], admin[i + 1]), 0) << i;
    std::string output;
    // The administrator's command goes through the history too, so the sizes below also cover a
    // password that was set without the old one.
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "set-password", "CN=Pat.O=Org"}, "by-admin\nby-admin\n", output), 0)
        << output;
    auto s = openStore(network, "FS1");
    // The size matches the policy after 14 passwords in a row. More would keep old hashes for
    // nothing, and fewer would let a barred password return.
    EXPECT_EQ(s->historySize(s->entryByName("CN=Pat.O=Org")->id), 2);
    EXPECT_EQ(s->historySize(s->entryByName("CN=Admin.O=Org")->id), 0);
}

// Where the administrator's new password lands in the user's exchange.
enum class Between { beginAndFinishLogin, finishLoginAndChange };

struct RaceCase {
    const char* reason;
    // Chooses the point of the exchange at which adminSets() runs.
    Between when;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.reason; }

class AdminRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(AdminRace, TheUsersStaleProofIsRefusedAndNotCounted) {
    ServerNetwork network(testTree(60, 1));  // a single counted refusal would lock the account
    Endpoint fs1 = network.start("FS1", 1);
    const std::string stores = network.dir() + "/stores", user = "CN=Admin.O=Org";
    // The password is set by a separate process on the store, so the server is not told of it and
    // has to notice that the stored password is no longer the one the login began with.
    auto adminSets = [&] {
        std::string output;
        ASSERT_EQ(network.run({"user", stores, "set-password", user}, "by-admin\nby-admin\n", output), 0) << output;
    };
    DirectoryClient client(fs1);
    auto [c, entry] = client.resolve(user);
    // The exchange is done step by step and not through verifyPassword(), so that the
    // administrator's command can be put between two requests.
    Login login = client.beginLogin(*c, entry.entryId);
    ServerKey key = client.serverKey(*c);
    ASSERT_EQ(login.code, 0);
    // Both hashes are made before the administrator acts, as in a client that was already under
    // way.
    Bytes oldHash = passwordHash(login.hashId, "secret"), newHash = passwordHash(login.hashId, "user-new");
    if (GetParam().when == Between::beginAndFinishLogin) adminSets();
    Bytes nonce, pad, encrypted;
    auto reply = c->request(58, client.finishRequest(entry.entryId, *key.key, oldHash, login.challenge, nonce, pad, encrypted));
    // The finished login also yields the private key, which the change further down needs in order
    // to encrypt it again under the new hash.
    Finished f = client.readFinish(reply, oldHash, nonce, pad, encrypted);
    if (GetParam().when == Between::beginAndFinishLogin) {
        EXPECT_EQ(f.code, DSS_FAILED_PROOF);
    } else {
        ASSERT_EQ(f.code, 0);
        adminSets();
        Bytes reencrypted = secretKeyEncrypt(newHash, f.privateKey);
        // The proof uses the challenge of the login that just succeeded and a password that was
        // right at that time. Only the change made in between turns it into a failed proof. The 8
        // is the length of user-new.
        EXPECT_EQ(c->request(55, client.changeRequest(entry.entryId, *key.key, login.challenge, oldHash, 8, newHash, reencrypted), 0).code,
                  DSS_FAILED_PROOF);
    }
    std::string output;
    ASSERT_EQ(network.run({"user", stores, "show", user}, "", output), 0);
    // The user typed the right password of a moment ago. Counting it as a guess would lock the
    // account at the limit of 1.
    EXPECT_NE(output.find("refused proofs: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("locked:        no"), std::string::npos) << output;
    EXPECT_EQ(client.verifyPassword(user, "by-admin"), 0) << "not locked: the administrator's password works";
    // A real guess still counts, and with one attempt allowed it locks.
    EXPECT_EQ(client.verifyPassword(user, "a-guess"), DSS_FAILED_PROOF);
    // The right password is refused after one guess, which proves that the limit was in force all
    // along and that the earlier refusal was really left out of the count.
    EXPECT_EQ(client.verifyPassword(user, "by-admin"), DSS_ACCOUNT_LOCKED);
    ASSERT_EQ(network.run({"user", stores, "audit", user}, "", output), 0);
    // The refusal is not counted but still leaves a row, whose note tells it apart from a wrong
    // guess.
    EXPECT_NE(output.find("password set meanwhile"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Table, AdminRace,
                         ::testing::Values(RaceCase{"set between begin and finish login", Between::beginAndFinishLogin},
                                           RaceCase{"set between finish login and change", Between::finishLoginAndChange}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct HelpCase {
    std::vector<std::string> args;  // "DIR" stands for the stores
    const char* usage;              // the start of the usage it shows
};

// Help is asked for alone, after some arguments and after all of them. It has to win even where
// the command could otherwise run, as with add and a complete name.
TEST(Concurrency, EverySubcommandTakesHelp) {
    ServerNetwork network(testTree());
    const std::vector<HelpCase> cases = {
        {{"--help"}, "usage: dsserver COMMAND"},
        {{"init", "--help"}, "usage: dsserver init"},
        {{"init", "DIR", "tree.json", "--help"}, "usage: dsserver init"},
        {{"serve", "--help"}, "usage: dsserver serve"},
        {{"serve", "DIR", "FS1", "-h"}, "usage: dsserver serve"},
        {{"user", "--help"}, "usage: dsserver user DIR [--context CTX] COMMAND"},
        {{"user", "DIR", "--help"}, "usage: dsserver user DIR [--context CTX] COMMAND"},
        {{"user", "DIR", "list", "--help"}, "usage: dsserver user DIR list"},
        {{"user", "DIR", "show", "--help"}, "usage: dsserver user DIR show"},
        {{"user", "DIR", "add", "--help"}, "usage: dsserver user DIR add"},
        {{"user", "DIR", "add", "CN=New.O=Org", "--help"}, "usage: dsserver user DIR add"},
        {{"user", "DIR", "set-password", "--help"}, "usage: dsserver user DIR set-password"},
        {{"user", "DIR", "unlock", "--help"}, "usage: dsserver user DIR unlock"},
        {{"user", "DIR", "disable", "--help"}, "usage: dsserver user DIR disable"},
        {{"user", "DIR", "enable", "--help"}, "usage: dsserver user DIR enable"},
        {{"user", "DIR", "delete", "--help"}, "usage: dsserver user DIR delete"},
        {{"user", "DIR", "audit", "--help"}, "usage: dsserver user DIR audit"},
        {{"policy", "--help"}, "usage: dsserver policy"},
        {{"policy", "DIR", "O=Org", "--help"}, "usage: dsserver policy"},
        {{"backup", "--help"}, "usage: dsserver backup"},
        {{"restore", "DIR", "FS1", "x.db", "--help"}, "usage: dsserver restore"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string line;
        for (const auto& a : c.args) args.push_back(a == "DIR" ? network.dir() + "/stores" : a), line += a + " ";
        std::string output;
        EXPECT_EQ(network.run(args, "", output), 0) << line << output;
        // A search backwards from position 0 can match only at the start, so the usage has to be
        // the first thing printed and not follow an error message.
        EXPECT_EQ(output.rfind(c.usage, 0), 0u) << line << output;
    }
    std::string output;
    // One case above was a complete add of CN=New.O=Org with --help behind it, so the list shows
    // whether the command ran after all.
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "list"}, "", output), 0);
    EXPECT_EQ(output.find("CN=New.O=Org"), std::string::npos) << "--help ran nothing";
}

TEST(Concurrency, AnIdleServerStopsAtOnceOnSigterm) {
    ServerNetwork network(testTree());
    network.keepLogs();
    network.start("FS1", 8);
    {
        // The client lives only in this block, so it is gone before the stop. It shows that the
        // server had been at work and was not still starting.
        DirectoryClient client(network.endpoint("FS1"));
        ASSERT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
    }
    // The steady clock is used because a change of the system time cannot move it during the
    // measurement.
    const auto t0 = std::chrono::steady_clock::now();
    network.stop("FS1");
    const auto took = std::chrono::steady_clock::now() - t0;
    ::testing::Test::RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // The workers are woken, not left to notice the stop on their next poll: a stop takes a few
    // milliseconds. The bound is far above that, so that a machine under load does not fail it.
    EXPECT_LT(took, std::chrono::seconds(1)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The closing line shows that the server ended by its own way out and was not killed.
    EXPECT_NE(network.log("FS1").find("FS1 stopped: "), std::string::npos) << network.log("FS1");
}

}  // namespace
}  // namespace serverkit
