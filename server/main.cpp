// dsserver: the directory server that workstations reach over NCP on UDP, and its administration.
#include <openssl/opensslv.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <string>

#include "server/admin/commands.h"
#include "server/store/schema.h"

namespace {

constexpr const char* kHelp =
    "usage: dsserver COMMAND ...\n"
    "  init DIR TREEFILE         make the stores of a directory tree, one per server, in DIR\n"
    "  serve DIR NAME            run server NAME from DIR/NAME.db\n"
    "  user DIR ...              list, show, add, delete, disable and enable users, set a password,\n"
    "                            unlock, read the audit\n"
    "  policy DIR ...            password policies of partitions and users, lockout settings\n"
    "  backup DIR NAME FILE      a consistent copy of a store, also while it is served\n"
    "  restore DIR NAME FILE     put a backup back (the server stopped)\n"
    "  --version                 the version and the libraries it runs on\n"
    "Each command takes --help.\n";

struct Command {
    const char* name;
    int (*run)(const dsserver::admin::Arguments&);
};

constexpr std::array kCommands = {
    Command{"init", dsserver::admin::initCommand},     Command{"serve", dsserver::admin::serveCommand},
    Command{"user", dsserver::admin::userCommand},     Command{"policy", dsserver::admin::policyCommand},
    Command{"backup", dsserver::admin::backupCommand}, Command{"restore", dsserver::admin::restoreCommand},
};

int version() {
    const int pq = PQlibVersion();  // major * 10000 + minor from version 10 on
    std::printf("dsserver %s (store schema %d; %s, SQLite %s, libpq %d.%d)\n", DSSERVER_VERSION,
                dsserver::store::kSchemaVersion, OPENSSL_VERSION_TEXT, sqlite3_libversion(), pq / 10000, pq % 10000);
    return dsserver::admin::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return dsserver::admin::usage(kHelp, false);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return dsserver::admin::usage(kHelp, true);
    if (command == "--version") return version();
    dsserver::admin::Arguments args(argv + 2, argv + argc);
    for (const auto& c : kCommands)
        if (command == c.name) return c.run(args);
    std::fprintf(stderr, "dsserver: no command \"%s\"\n", command.c_str());
    return dsserver::admin::usage(kHelp, false);
}
