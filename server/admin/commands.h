// The subcommands of dsserver; each takes its own arguments (after the subcommand's name) and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace dsserver::admin {

using Arguments = std::vector<std::string>;

// How long audit rows are kept unless told otherwise: by the server, and by user prune-audit.
inline constexpr unsigned kDefaultAuditDays = 90;
bool parseDays(const std::string& text, unsigned& days);

int initCommand(const Arguments& args);
int serveCommand(const Arguments& args);
int userCommand(const Arguments& args);

}  // namespace dsserver::admin
