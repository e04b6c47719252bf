// dspasswd's whole run, from its arguments to its exit status: what main runs, and what tests run to see
// exactly what main does.
#pragma once

#include <span>

#include "command/dspasswd/messages.h"

namespace dspasswd {

// The arguments after the program's name.
Status runDspasswd(std::span<const char* const> arguments);

}  // namespace dspasswd
