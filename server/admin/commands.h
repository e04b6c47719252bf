// The subcommands of dsserver; each takes its own arguments (after the subcommand's name) and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace dsserver::admin {

using Arguments = std::vector<std::string>;

// Exit statuses of every subcommand.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// How long audit rows are kept unless told otherwise: by the server, and by user prune-audit.
inline constexpr unsigned kDefaultAuditDays = 90;
inline constexpr unsigned kMaxAuditDays = 36500;

int initCommand(const Arguments& args);
int serveCommand(const Arguments& args);
int userCommand(const Arguments& args);
int policyCommand(const Arguments& args);
int backupCommand(const Arguments& args);
int restoreCommand(const Arguments& args);

// Whether --help or -h is among the arguments: wherever it stands, it asks for the usage.
bool asksHelp(const Arguments& args);

// The usage on standard output (asked for: status 0) or on standard error (a bad command line: 2).
int usage(const char* text, bool asked);

}  // namespace dsserver::admin
