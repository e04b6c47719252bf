/*
 * Builds the name and the audit row that record who ran an administrator's command, from the
 * process's real user ID and, for root, the SUDO_USER variable.
 */
#include "server/admin/operator.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace dsserver::admin {
namespace {

std::string loginOf(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd pw{};
    passwd* found = nullptr;
    // A failed lookup and an ID without an account both end in the number, as in "uid 1001", so
    // the audit still has a name.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

std::string operatorName() {
    std::string name = "admin:" + loginOf(::getuid());
    // sudo says who called it; only the superuser's own account can be reached that way.
    const char* sudoUser = std::getenv("SUDO_USER");
    // Gives "admin:root (sudo from LOGIN)". For other users the variable is ignored, since they
    // can set it to anything.
    if (::getuid() == 0 && sudoUser != nullptr && *sudoUser != '\0') name += " (sudo from " + std::string(sudoUser) + ")";
    return name;
}

store::AuditRecord adminRecord(std::uint32_t entryId, const char* note) {
    return {static_cast<std::int64_t>(std::time(nullptr)), entryId, operatorName(), 0, 0, note};
}

}  // namespace dsserver::admin
