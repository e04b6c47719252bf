// One server process per store: an exclusive lock on DIR/NAME.lock for the life of the process, the
// file holding the holder's PID. A second `serve` of the store, or a `restore` into it, is refused at
// once with the PID that holds it.
#pragma once

#include <memory>
#include <string>

namespace dsserver::admin {

class ServeLock {
public:
    // Nothing and "NAME is already served by process N" (or why the lock cannot be taken).
    static std::unique_ptr<ServeLock> take(const std::string& dir, const std::string& name, std::string& error);
    ~ServeLock();
    ServeLock(const ServeLock&) = delete;
    ServeLock& operator=(const ServeLock&) = delete;

private:
    explicit ServeLock(int fd) : fd_(fd) {}
    int fd_;
};

std::string lockPath(const std::string& dir, const std::string& name);

}  // namespace dsserver::admin
