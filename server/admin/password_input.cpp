/*
 * Reads passwords line by line from standard input, hiding them on a terminal; readNewPassword
 * calls readPassword twice and compares the results.
 */
#include "server/admin/password_input.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace dsserver::admin {

std::optional<std::string> readPassword(const char* prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        // Prompts go to standard error, which keeps them out of redirected output.
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the cursor is still on the prompt's line.
        std::fprintf(stderr, "\n");
    }
    // Lets lines ending in CR LF give the same password as those ending in LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ok) {
        OPENSSL_cleanse(line.data(), line.size());
        return std::nullopt;
    }
    return line;
}

std::optional<std::string> readNewPassword(std::string& error) {
    auto first = readPassword("New password: ");
    if (!first) {
        error = "no password on standard input";
        return std::nullopt;
    }
    auto second = readPassword("Retype new password: ");
    // Compared before the wipe below. Wiping zeroes the characters but leaves second set, so it
    // can still tell differing passwords from missing input. Two empty lines count as equal.
    const bool same = second && *second == *first;
    if (second) OPENSSL_cleanse(second->data(), second->size());
    if (!same) {
        OPENSSL_cleanse(first->data(), first->size());
        error = second ? "the two passwords differ"
                       : "the password was given once; it is asked twice (two lines on standard input)";
        return std::nullopt;
    }
    return first;
}

}  // namespace dsserver::admin
