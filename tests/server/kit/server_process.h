// Real dsserver processes for the tests: a tree file written to a temporary folder, its stores made
// with `dsserver init`, and servers started with `dsserver serve` on ports the system picks.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "kit/ncp_client.h"

namespace serverkit {

// The tree of the tests: FS1 holds O=Org, FS2 holds OU=Sales.O=Org (referral list) and FS3, when
// started, OU=Lab.O=Org (kind 2 answers). Users: CN=Admin.O=Org "secret", CN=Kim.OU=Sales.O=Org
// "sales1", CN=Lee.OU=Lab.O=Org "lab1"; CN=Pat.O=Org "pat-pass" with a policy of minimum length 6
// and 2 remembered passwords; lockout after 3 refused proofs. Extra settings are spliced in.
std::string testTree(unsigned challengeSeconds = 60, unsigned lockAttempts = 3);

// FS1 holds O=Org in its own SQLite file; FS2A and FS2B are the two replicas of OU=Sales.O=Org over
// the shared store at `uri`. Users: CN=Admin.O=Org "secret", CN=Kim.OU=Sales.O=Org "sales1" (2
// remembered passwords), and `moreUsers` spliced in (",{...}" each); lockout after 3 refused proofs.
std::string replicaTree(const std::string& uri, const std::string& moreUsers = {});

class ServerNetwork {
public:
    // Writes the tree and runs init; throws when init fails.
    explicit ServerNetwork(const std::string& treeJson, std::map<std::string, std::string> environment = {});
    ~ServerNetwork();

    // Port 0: one the system picks; a server started again on its old port keeps its address.
    Endpoint start(const std::string& name, unsigned workers = 2, std::uint16_t port = 0);
    // Runs this command line (a program and its arguments) as server `name`, as a service manager
    // would, and waits for its "listening on" line.
    Endpoint startCommand(const std::string& name, const std::vector<std::string>& argv);
    void stop(const std::string& name);  // SIGTERM, waits
    void kill(const std::string& name);  // SIGKILL, waits
    Endpoint endpoint(const std::string& name) const { return servers_.at(name).endpoint; }
    pid_t pid(const std::string& name) const { return servers_.at(name).pid; }
    // What the server wrote to standard error over all its runs, kept in the network's folder when
    // asked for before it starts; otherwise it goes to the test's own standard error.
    void keepLogs() { keepLogs_ = true; }
    std::string log(const std::string& name) const;
    std::string logPath(const std::string& name) const { return dir_ + "/" + name + ".log"; }
    const std::string& dir() const { return dir_; }
    // The store locator of a server: its file, or the URI of the store its replicas share.
    std::string store(const std::string& name) const;

    // Runs dsserver with these arguments and this standard input; its exit status and output.
    int run(const std::vector<std::string>& args, const std::string& input, std::string& output) const;

private:
    struct Running {
        pid_t pid = -1;
        Endpoint endpoint;
    };
    std::string dir_;
    std::map<std::string, std::string> environment_;
    std::map<std::string, Running> servers_;
    bool keepLogs_ = false;
};

std::string dsserverPath();

}  // namespace serverkit
