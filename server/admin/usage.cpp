/*
 * Finds a help request among arguments and prints usage text: to stdout with kExitDone when asked
 * for, else to stderr with kExitUsage.
 */
#include <algorithm>
#include <cstdio>

#include "server/admin/commands.h"

namespace dsserver::admin {

bool asksHelp(const Arguments& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

int usage(const char* text, bool asked) {
    std::fputs(text, asked ? stdout : stderr);
    return asked ? kExitDone : kExitUsage;
}

}  // namespace dsserver::admin
