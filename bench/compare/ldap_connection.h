// One client connection to an LDAP server on loopback that binds again and again, for the binds per
// second of many concurrent clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace compare {

class LdapConnection {
public:
    static std::unique_ptr<LdapConnection> open(uint16_t port, std::string& error);
    ~LdapConnection();
    LdapConnection(const LdapConnection&) = delete;
    LdapConnection& operator=(const LdapConnection&) = delete;

    // The bind's result code; nothing when the connection failed, timed out, or the answer was not the
    // response to this bind.
    std::optional<int> simpleBind(std::string_view dn, std::string_view password);

private:
    explicit LdapConnection(int fd) : fd_(fd) {}
    std::optional<std::vector<uint8_t>> readMessage();

    int fd_;
    int32_t nextId_ = 1;
    std::vector<uint8_t> pending_;  // bytes read past the last message
};

}  // namespace compare
