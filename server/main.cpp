// dsserver: the directory server that workstations reach over NCP on UDP, and its administration.
#include <cstdio>
#include <string>

#include "server/admin/commands.h"

namespace {

constexpr const char* kHelp =
    "usage: dsserver COMMAND ...\n"
    "  init DIR TREEFILE   make the stores of a directory tree, one per server, in DIR\n"
    "  serve DIR NAME      run server NAME from DIR/NAME.db\n"
    "  user DIR ...        list, show, add users, set a password, unlock, read the audit\n"
    "Each command takes --help.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    dsserver::admin::Arguments args(argv + 2, argv + argc);
    if (command == "init") return dsserver::admin::initCommand(args);
    if (command == "serve") return dsserver::admin::serveCommand(args);
    if (command == "user") return dsserver::admin::userCommand(args);
    std::fprintf(stderr, "dsserver: no command \"%s\"\n%s", command.c_str(), kHelp);
    return 2;
}
