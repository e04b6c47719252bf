// Runs a program as a whole process and measures it: wall time from spawn to reaped, and the CPU time
// the child itself used (user and system, from the kernel's accounting).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace compare {

struct ChildCommand {
    std::vector<std::string> argv;  // argv[0] is the program's path; no PATH search
    std::vector<std::string> env;   // NAME=value entries added to, or replacing, this process's own
    std::string input;              // written to its standard input, which then ends
    bool captureOutput = false;     // standard output and error kept, else sent to /dev/null
};

struct ChildRun {
    bool started = false;
    bool exited = false;  // false: killed by a signal, or never started
    int status = -1;      // the exit status when it exited
    std::chrono::nanoseconds wall{0};
    std::chrono::microseconds cpu{0};
    std::string output;
    std::string error;    // why it did not start

    bool succeeded() const { return exited && status == 0; }
};

// It runs in `directory`, or in this process's current directory when that is empty.
ChildRun runChild(const ChildCommand& command, const std::string& directory = {});

// A description of how a run ended, for messages: "exit status 1", "killed by signal 9", the reason.
std::string describe(const ChildRun& run);

}  // namespace compare
