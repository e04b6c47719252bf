// A password for an administrator's command, read from standard input (one line), without echo when
// that is a terminal. Never from the command line, where other users could read it.
#pragma once

#include <optional>
#include <string>

namespace dsserver::admin {

std::optional<std::string> readPassword(const char* prompt);

// A new password asked twice, as passwd asks it (two equal lines from a pipe); nothing, and the
// reason, when input ends or the two differ.
std::optional<std::string> readNewPassword(std::string& error);

}  // namespace dsserver::admin
