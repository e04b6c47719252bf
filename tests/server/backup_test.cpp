// dsserver backup while the server runs under a load of changes, and dsserver restore, refused while
// the store is served and checked before it replaces anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

// Changes of the user's password, one after another, each counted once the server said it is done.
class ChangeLoad {
public:
    // The thread works on the object itself through this, so the object has to stay where it is
    // while the load runs. The other arguments are captured by value, because the thread goes on
    // after the constructor has returned.
    ChangeLoad(Endpoint server, std::string user, std::string first)
        : thread_([this, server, user, first] {
              DirectoryClient client(server);
              std::string current = first;
              for (unsigned i = 0; !stop_.load(); ++i) {
                  std::string next = "load-" + std::to_string(i);
                  // One failed change ends the load, since the password in force is then no longer
                  // certain. Code that waits for done() to grow also has to look at failed(), or
                  // it would wait for ever.
                  if (client.changePassword(user, current, next) != 0) {
                      failed_.store(true);
                      return;
                  }
                  current = next;
                  // Counted only after the server's answer, so done() is never more than the
                  // changes the server has acknowledged. The server may already hold one more
                  // whose answer is still on its way.
                  done_.fetch_add(1);
              }
          }) {}
    // A std::thread destroyed while it can still be joined ends the process, so a test that
    // returns early from an ASSERT relies on this.
    ~ChangeLoad() { finish(); }
    unsigned done() const { return done_.load(); }
    bool failed() const { return failed_.load(); }
    void finish() {
        // The flag is read between changes, so the join waits for the change in progress and the
        // count is final when finish() returns. The joinable test lets the destructor call it
        // again.
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false}, failed_{false};
    std::atomic<unsigned> done_{0};
    // Declared last because members are initialised in order: the thread starts at once and uses
    // the flags and the counter above.
    std::thread thread_;
};

// Counts the changes a store has recorded for one user by the note of their audit rows. The user
// must exist in the store, as the entry is used without a test.
std::size_t changesIn(dsserver::store::Store& s, const std::string& user) {
    std::size_t n = 0;
    // The limit is far above the number of rows a test makes, so that the count is not cut short.
    for (const auto& a : s.auditLog(s.entryByName(user)->id, 1000000)) n += a.note == "password changed" ? 1 : 0;
    return n;
}

TEST(Backup, UnderALoadOfChangesHoldsEveryChangeDoneBeforeItBegan) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores", file = network.dir() + "/FS1-backup.db";
    Endpoint fs1 = network.start("FS1", 4);
    ChangeLoad admin(fs1, "CN=Admin.O=Org", "secret"), pat(fs1, "CN=Pat.O=Org", "pat-pass");
    std::string output;
    ASSERT_EQ(network.run({"user", stores, "add", "CN=Added.O=Org"}, "added-pw\nadded-pw\n", output), 0) << output;
    while (admin.done() < 20 && !admin.failed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Both counts are read before the backup starts, so every change in them was acknowledged by
    // then and has to be in the copy.
    const unsigned adminBefore = admin.done(), patBefore = pat.done();
    ASSERT_EQ(network.run({"backup", stores, "FS1", file}, "", output), 0) << output;
    while (admin.done() < adminBefore + 5 && !admin.failed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The load has gone on to at least 5 changes past the first count, say from 23 to 28, which
    // shows that the backup did not bring the server to a halt.
    admin.finish();
    pat.finish();
    ASSERT_FALSE(admin.failed() || pat.failed()) << "every change of the load was done";

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Looked for before the copy is opened, since opening a SQLite store can create such a file
    // beside it. A backup that needed one would lose changes when moved alone.
    EXPECT_FALSE(std::filesystem::exists(file + "-wal")) << "the backup is one file";
    std::string error;
    auto copy = dsserver::store::Store::open(file, error);
    ASSERT_TRUE(copy) << error;
    EXPECT_TRUE(copy->integrityHolds());
    EXPECT_TRUE(copy->entryByName("CN=Added.O=Org")) << "the user added while the server ran";
    // At least as many and not equal: changes that finished between the count and the copy may be
    // in it too.
    EXPECT_GE(changesIn(*copy, "CN=Admin.O=Org"), adminBefore);
    EXPECT_GE(changesIn(*copy, "CN=Pat.O=Org"), patBefore);
    EXPECT_LT(changesIn(*copy, "CN=Admin.O=Org"), admin.done()) << "taken while the load went on";
}

TEST(Backup, RestoreWaitsForTheServerToStopAndPutsTheBackupBack) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores", file = network.dir() + "/FS1-backup.db",
                      other = network.dir() + "/FS2-backup.db";
    Endpoint fs1 = network.start("FS1");
    std::string output;
    ASSERT_EQ(network.run({"backup", stores, "FS1", file}, "", output), 0) << output;
    ASSERT_EQ(network.run({"backup", stores, "FS2", other}, "", output), 0) << output;
    {
        DirectoryClient client(fs1);
        // A change after the backup makes the two states distinguishable: after-backup belongs to
        // the live store and secret to the copy.
        ASSERT_EQ(client.changePassword("CN=Admin.O=Org", "secret", "after-backup"), 0);
    }
    // Replacing the file under a running server is refused, and the message names the process to
    // stop.
    EXPECT_EQ(network.run({"restore", stores, "FS1", file}, "", output), 1);
    EXPECT_NE(output.find("FS1 is already served by process " + std::to_string(network.pid("FS1")) + "; stop it first"),
              std::string::npos)
        << output;
    network.stop("FS1");
    // The file is a sound store but belongs to another server, so the check has to look at whose
    // store it is and not only at its form.
    EXPECT_EQ(network.run({"restore", stores, "FS1", other}, "", output), 1);
    EXPECT_NE(output.find("is the store of FS2, not of FS1; nothing changed"), std::string::npos) << output;
    EXPECT_EQ(network.run({"restore", stores, "FS1", network.dir() + "/tree.json"}, "", output), 1) << "not a store at all";
    EXPECT_EQ(network.run({"backup", stores, "FS1", stores + "/FS1-copy.db"}, "", output), 1) << "it would pass for a store";
    EXPECT_NE(output.find("would be taken for a store"), std::string::npos) << output;

    DirectoryClient client(network.start("FS1"));
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "after-backup"), 0) << "the refused restores changed nothing";
    // The server was started only to show that the store is unchanged. It has to stop again before
    // the restore that is meant to succeed.
    network.stop("FS1");
    ASSERT_EQ(network.run({"restore", stores, "FS1", file}, "", output), 0) << output;
    // The store that was in place is kept under another name, so a restore can itself be undone.
    EXPECT_TRUE(std::filesystem::exists(network.store("FS1") + ".replaced"));
    DirectoryClient again(network.start("FS1"));
    EXPECT_EQ(again.verifyPassword("CN=Admin.O=Org", "secret"), 0) << "the password of the backup";
    EXPECT_EQ(again.verifyPassword("CN=Admin.O=Org", "after-backup"), DSS_FAILED_PROOF);
    struct stat st {};
    ASSERT_EQ(::stat(network.store("FS1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A backup or restore that cannot be done says why in words and leaves the store as it was.
TEST(Backup, FilesThatCannotBeUsedAreNamedAndChangeNothing) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores", d = network.dir();
    {
        std::ofstream garbage(d + "/garbage.db", std::ios::binary);
        // The bytes follow a fixed rule, so each run gets the same file. The first is 0, so it
        // cannot begin as a SQLite file does.
        for (int i = 0; i < 4096; ++i) garbage.put(static_cast<char>(i * 7919 % 251));
    }
    // SQLite takes an empty file for an empty database, so this one gets past the check that
    // refuses the garbage and has to be refused for holding no store.
    std::ofstream(d + "/empty.db").flush();
    // Opening a pipe for reading waits until someone writes to it. The command has to look at the
    // kind of file first, or this case would hang.
    ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(d + "/folder");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"backup", stores, "FS1", d + "/folder"}, "folder: is a folder; name the backup's file in it"},
        {{"backup", stores, "FS1", d + "/no/such/folder.db"}, "cannot be created: No such file or directory"},
        {{"restore", stores, "FS1", d + "/garbage.db"}, "the copy did not complete: file is not a database"},
        {{"restore", stores, "FS1", d + "/empty.db"}, "not a dsserver store"},
        {{"restore", stores, "FS1", d + "/missing.db"}, "missing.db: no such file; nothing changed"},
        {{"restore", stores, "FS1", d + "/folder"}, "folder: not a regular file; nothing changed"},
        {{"restore", stores, "FS1", d + "/pipe"}, "pipe: not a regular file; nothing changed"},
    };
    // The time of the last write is compared after the cases, to show that none of them touched
    // the store.
    const auto before = std::filesystem::last_write_time(network.store("FS1"));
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(network.run(c.args, "", output), 1) << c.args[0] << " " << c.args[3];
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // This is SQLite's text for success. In a message about a failure it would mean that the
        // real cause had been lost.
        EXPECT_EQ(output.find("not an error"), std::string::npos) << output;
    }
    EXPECT_FALSE(std::filesystem::exists(network.store("FS1") + ".replaced"));
    EXPECT_EQ(std::filesystem::last_write_time(network.store("FS1")), before);
    // A copy that was begun and given up must not stay behind under its temporary name.
    for (const auto& entry : std::filesystem::directory_iterator(d))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    DirectoryClient client(network.start("FS1"));
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
}

}  // namespace
}  // namespace serverkit
