/*
 * Spawns one program with a chosen environment, input and directory, waits for it to end and
 * returns its wall time, CPU time and outcome. runChild lays the command's environment over this
 * process's, joins the child to pipes or /dev/null, then feeds it, collects its output and reaps
 * it. The steps after the spawn depend on closing pipe ends in time, since each side learns that a
 * stream has ended only when its last writer closes.
 */
#include "bench/compare/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

extern char** environ;

namespace compare {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with the command's entries laid over it.
std::vector<std::string> environmentFor(const std::vector<std::string>& overrides) {
    // Keyed by name, so a later entry replaces an earlier one: with A=1 inherited and A=2 in the
    // overrides, only A=2 is left. An entry without '=' is its own key.
    std::map<std::string, std::string> entries;
    auto add = [&](const std::string& entry) {
        auto equals = entry.find('=');
        entries[entry.substr(0, equals)] = entry;
    };
    for (char** e = environ; *e; ++e) add(*e);
    for (const std::string& entry : overrides) add(entry);
    std::vector<std::string> all;
    for (auto& [name, entry] : entries) all.push_back(entry);
    return all;
}

// The result points into the given strings, which must outlive it and stay unchanged while it is
// used. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Closes the descriptors it holds on every path.
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the program; the copies dup2 makes there
    // do not carry the flag.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close(int end) {
        if (fd[end] >= 0) ::close(fd[end]);
        // Marks the end as closed, so that the destructor cannot close a number since reused for
        // another file.
        fd[end] = -1;
    }
    ~Pipe() {
        close(0);
        close(1);
    }
};

// A write may take only part of the bytes, so the loop goes on from what was taken.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the child closed its input early: what it read is what it got
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void readAll(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

ChildRun runChild(const ChildCommand& command, const std::string& directory) {
    // A child may end before it reads its input; that must not end this process.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    ChildRun run;
    // Checked first because argv[0] is read below.
    if (command.argv.empty()) {
        run.error = "no program";
        return run;
    }
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = environmentFor(command.env);
    std::vector<char*> argv = pointers(args), envp = pointers(env);

    Pipe input, output;
    if (!input.open() || (command.captureOutput && !output.open())) {
        run.error = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fd[0], STDIN_FILENO);
    if (command.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, output.fd[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output.fd[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The child changes directory before the program is loaded, so a relative argv[0] is looked up
    // from there.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    // The child starts with no signal blocked and SIGPIPE as a program expects it, whatever this
    // process has done with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, pipeSignal;
    sigemptyset(&none);
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    // Without these flags the mask and the default set above are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Taken before the spawn, so that creating the process counts in the wall time.
    Clock::time_point started = Clock::now();
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted.
        run.error = "cannot run " + command.argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    run.started = true;
    input.close(0);
    // While this process held the write end, readAll would never see the end of the output.
    output.close(1);
    writeAll(input.fd[1], command.input);
    input.close(1);
    if (command.captureOutput) readAll(output.fd[0], run.output);

    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = Clock::now() - started;
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    run.cpu = micros(usage.ru_utime) + micros(usage.ru_stime);
    run.exited = WIFEXITED(status);
    if (run.exited) run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.status = -WTERMSIG(status);
    return run;
}

std::string describe(const ChildRun& run) {
    if (!run.started) return run.error;
    if (run.exited) return "exit status " + std::to_string(run.status);
    return "killed by signal " + std::to_string(-run.status);
}

}  // namespace compare
