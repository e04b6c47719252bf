// The subcommands of dsserver; each takes its own arguments (after the subcommand's name) and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace dsserver::admin {

using Arguments = std::vector<std::string>;

int initCommand(const Arguments& args);
int serveCommand(const Arguments& args);
int userCommand(const Arguments& args);

}  // namespace dsserver::admin
