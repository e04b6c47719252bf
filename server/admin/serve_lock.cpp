/*
 * Takes and holds the lock that keeps a server name to one process. take() opens the lock file,
 * locks it without waiting and writes the PID into it, and the object it returns owns the
 * descriptor until its destructor closes it, which frees the lock. A process that finds the lock
 * taken reads the holder's PID from the same file for its error text.
 */
#include "server/admin/serve_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace dsserver::admin {
namespace {

constexpr int kPidReadTries = 20;  // the holder writes its PID just after it takes the lock

// The newline marks a PID written whole: "1234\n" gives "1234". An empty file is read again every
// 10 ms, for about 200 ms in all, and then "?" is returned.
std::string holderPid(int fd) {
    for (int i = 0; i < kPidReadTries; ++i) {
        char text[24] = {};
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0 && text[n - 1] == '\n') return std::string(text, static_cast<std::size_t>(n - 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "?";
}

}  // namespace

std::string lockPath(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / (name + ".lock")).string();
}

std::unique_ptr<ServeLock> ServeLock::take(const std::string& dir, const std::string& name, std::string& error) {
    const std::string path = lockPath(dir, name);
    // O_CLOEXEC matters because flock belongs to the open file, and a program started from here
    // would otherwise keep the lock alive. O_NOFOLLOW refuses a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path + ": cannot be opened: " + std::strerror(errno) +
                (errno == EACCES ? " (run as the stores' owner, e.g. sudo -u dsserver)" : "");
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because the calls made by holderPid() may change errno.
        const int e = errno;
        error = e == EWOULDBLOCK ? name + " is already served by process " + holderPid(fd)
                                 : path + ": cannot be locked: " + std::strerror(e);
        ::close(fd);
        return nullptr;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, since a shorter PID would leave the old tail: "99\n" over "12345\n" reads
    // "99\n45\n".
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = path + ": cannot be written: " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ServeLock>(new ServeLock(fd));
}

// The file stays: removing it would let a second process lock a new file while a third still waits on
// the old one.
ServeLock::~ServeLock() { ::close(fd_); }

}  // namespace dsserver::admin
