// dslogin and dslogout, from their arguments to their exit statuses (those of dspasswd): what their
// mains run, and what tests run to see exactly what they do.
#pragma once

#include <span>

#include "command/dspasswd/messages.h"

namespace dslogin {

// The arguments after the program's name.
dspasswd::Status runDslogin(std::span<const char* const> arguments);
dspasswd::Status runDslogout(std::span<const char* const> arguments);

}  // namespace dslogin
