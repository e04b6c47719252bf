// A directory server on a UDP port of the loopback interface that the real dspasswd reaches through its
// workstation's requester: the test kit's login server, which does the server's side of the password
// exchange with OpenSSL, behind a socket. A thread carries each datagram to it and its replies back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dscodes.h"
#include "kit/login_server.h"
#include "platform/requester/ipx_address.h"
#include "support/scripted_servers.h"

namespace dspasswdtest {

inline const std::u16string kUser = u"CN=Admin.O=Org";
inline constexpr uint32_t kUserEntry = 0x105;
inline constexpr uint32_t kHashId = 0x2D000021;
// The code dsserver answers a proof that does not check out with; the kit's own is remapped to it.
inline constexpr int32_t kFailedProof = DSS_FAILED_PROOF;

class LoopbackDirectory {
public:
    // A server holding CN=Admin.O=Org with this password (bytes in the workstation's code page).
    explicit LoopbackDirectory(const std::string& password);
    ~LoopbackDirectory();
    LoopbackDirectory(const LoopbackDirectory&) = delete;
    LoopbackDirectory& operator=(const LoopbackDirectory&) = delete;

    const platform::requester::IpxAddress& address() const { return address_; }

    // Runs f on the server while no datagram is being answered.
    void withServer(const std::function<void(authtest::LoginServer&)>& f);
    bool passwordIs(const std::string& password);
    int changes();
    // The directory verbs the server was asked, in order.
    std::vector<uint32_t> verbs();
    // Every verb of this kind is answered with the code instead (0: as the server works it out).
    void answerWith(uint32_t verb, int32_t completion);
    // Once a message of this verb has been worked out (a change stored, say), nothing more is answered,
    // as by a server that went away with its reply.
    void silentAfter(uint32_t verb);

private:
    void carry();

    int socket_ = -1;
    platform::requester::IpxAddress address_{};
    std::unique_ptr<dstest::ScriptedDirectoryServer> wire_;
    std::unique_ptr<authtest::LoginServer> server_;
    std::map<uint32_t, int32_t> forced_;
    uint32_t silentAfter_ = 0;
    bool silent_ = false;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace dspasswdtest
