// One workstation's whole verifications (resolve, 57, 53, resolve, 3, 56 on one connection) against a
// dsserver of one worker run under callgrind, for bench/server/instructions: instructions are counted
// whatever else the machine runs. Arguments: the number of verifications, callgrind's output file,
// and any further valgrind options (e.g. --toggle-collect=EVP_PKEY_decrypt).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "kit/directory_client.h"
#include "kit/server_process.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s verifications callgrind-out-file [valgrind options]\n", argv[0]);
        return 2;
    }
    const unsigned n = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    try {
        serverkit::ServerNetwork network(serverkit::testTree());
        std::vector<std::string> command = {"/usr/bin/valgrind", "--tool=callgrind",
                                            std::string("--callgrind-out-file=") + argv[2]};
        for (int i = 3; i < argc; ++i) command.push_back(argv[i]);
        for (const std::string& a : {serverkit::dsserverPath(), std::string("serve"), network.dir() + "/stores",
                                     std::string("FS1"), std::string("--host"), std::string("127.0.0.1"),
                                     std::string("--port"), std::string("0"), std::string("--workers"), std::string("1")})
            command.push_back(a);
        const serverkit::Endpoint server = network.startCommand("FS1", command);
        serverkit::DirectoryClient workstation(server);
        unsigned verified = 0;
        for (unsigned i = 0; i < n; ++i) verified += workstation.verifyPassword("CN=Admin.O=Org", "secret") == 0 ? 1 : 0;
        network.stop("FS1");  // SIGTERM: callgrind writes its counts as the server ends
        if (verified != n) {
            std::fprintf(stderr, "%u of %u verifications refused\n", n - verified, n);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
