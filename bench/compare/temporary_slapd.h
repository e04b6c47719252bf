// A throw-away LDAP server on loopback with one user, for the comparison benchmark: its own folder
// under the temporary directory, a free port, the user's two passwords in files of mode 0600 (the
// client tools read them with -y, -t and -T, so no password is on a command line). The server dies
// with this process, and the folder goes when the object does.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/compare/temporary_folder.h"

namespace compare {

struct SlapdTools {
    std::filesystem::path slapd = "/usr/sbin/slapd";
    std::filesystem::path slapadd = "/usr/sbin/slapadd";
    std::filesystem::path slappasswd = "/usr/sbin/slappasswd";
    std::filesystem::path schemas = "/etc/ldap/schema";
    std::filesystem::path modules = "/usr/lib/ldap";
};

// Why the tools cannot be used, or empty.
std::string missingSlapdTools(const SlapdTools& tools);

class TemporarySlapd {
public:
    static std::unique_ptr<TemporarySlapd> start(const SlapdTools& tools, std::string& error);
    ~TemporarySlapd();
    TemporarySlapd(const TemporarySlapd&) = delete;
    TemporarySlapd& operator=(const TemporarySlapd&) = delete;

    uint16_t port() const { return port_; }
    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/"; }
    const std::string& userDn() const { return userDn_; }
    // The user's password is passwords()[0] at the start; a benchmark that changes it keeps track.
    const std::array<std::string, 2>& passwords() const { return passwords_; }
    const std::array<std::filesystem::path, 2>& passwordFiles() const { return passwordFiles_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    pid_t pid() const { return pid_; }
    bool running() const;

private:
    TemporarySlapd() = default;
    bool prepare(const SlapdTools& tools, std::string& error);
    bool launch(const SlapdTools& tools, std::string& error);
    void stop();

    TemporaryFolder folder_{"compare_slapd"};
    std::string userDn_;
    std::array<std::string, 2> passwords_;
    std::array<std::filesystem::path, 2> passwordFiles_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace compare
