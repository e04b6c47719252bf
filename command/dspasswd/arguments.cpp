/*
 * Turns the command line into one action with its options, in two passes: the first looks only for
 * help and version, the second reads the rest and stops at the first problem. The strings in the
 * result point into the arguments or at fixed text, so the arguments must outlive it.
 */
#include "command/dspasswd/arguments.h"

#include <cstring>

namespace dspasswd {
namespace {

constexpr std::string_view kUserOption = "--user";
constexpr std::string_view kUserPrefix = "--user=";

// Starts from fresh options, so a usage error carries nothing of what was parsed before it.
Options wrong(std::string_view problem, std::string_view culprit = {}) {
    Options o;
    o.action = Action::usageError;
    o.problem = problem;
    o.culprit = culprit;
    return o;
}

}  // namespace

// --help and --version win over everything else, as GNU programs have it; every other problem is a
// usage error, so nothing is asked for or sent on a command line that was not meant.
Options parseArguments(std::span<const char* const> arguments) {
    Options o;
    bool check = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view a = arguments[i];
        if (a == "--help") return Options{Action::help, nullptr, false, {}, {}};
        if (a == "--version") return Options{Action::version, nullptr, false, {}, {}};
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view a = arguments[i];
        const char* name = nullptr;
        if (a == kUserOption) {
            if (i + 1 == arguments.size()) return wrong("--user needs the NAME of an entry.");
            // The next argument is the name whatever it looks like: --user --check names an entry
            // called --check and does not ask for a check.
            name = arguments[++i];
        } else if (a.starts_with(kUserPrefix)) {
            // Points past the seven characters of the prefix in the same string, so
            // --user=CN=Admin gives CN=Admin, still terminated.
            name = arguments[i] + kUserPrefix.size();
        } else if (a == "--check") {
            if (check) return wrong("--check is given twice.");
            check = true;
            continue;
        } else if (a == "--stdin") {
            if (o.fromStandardInput) return wrong("--stdin is given twice.");
            o.fromStandardInput = true;
            continue;
        } else if (a.starts_with("-")) {
            return wrong("There is no such option.", a);
        } else {
            return wrong("dspasswd takes no arguments besides its options; passwords are never given here.", a);
        }
        // Both spellings of the option arrive here, so --user A --user=B is refused as well.
        if (o.user != nullptr) return wrong("--user is given twice.");
        if (*name == '\0') return wrong("--user needs the NAME of an entry.");
        if (std::strlen(name) > kMostNameBytes) return wrong("The NAME given with --user is longer than 256 characters.");
        o.user = name;
    }
    o.action = check ? Action::check : Action::change;
    return o;
}

}  // namespace dspasswd
