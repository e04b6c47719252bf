// dspasswd's command line. Passwords are never taken from it, nor from the environment.
#pragma once

#include <span>
#include <string_view>

namespace dspasswd {

enum class Action { change, check, help, version, usageError };

struct Options {
    Action action = Action::change;
    const char* user = nullptr;  // --user NAME, else the user logged in
    bool fromStandardInput = false;
    std::string_view problem;    // for usageError: what is wrong, as a sentence
    std::string_view culprit;    // the argument at fault, when there is one
};

inline constexpr std::size_t kMostNameBytes = 256;

// The arguments after the program's name.
Options parseArguments(std::span<const char* const> arguments);

}  // namespace dspasswd
