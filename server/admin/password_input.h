// A password for an administrator's command, read from standard input (one line), without echo when
// that is a terminal. Never from the command line, where other users could read it.
#pragma once

#include <optional>
#include <string>

namespace dsserver::admin {

std::optional<std::string> readPassword(const char* prompt);

}  // namespace dsserver::admin
