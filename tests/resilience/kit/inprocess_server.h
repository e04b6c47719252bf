// A dsserver inside the test's own process, on the workstation's in-process network: the real
// service and packet path over a store made by `dsserver init`, with every directory request it ran
// kept, so that a test can open what the workstation sealed for the server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/requester/ipx_address.h"
#include "platform/requester/transport.h"
#include "server/verbs/service.h"
#include "server/wire/packet_handler.h"

namespace resilience {

struct RanRequest {
    std::uint32_t verb = 0;
    std::vector<std::uint8_t> data;
};

class InProcessServer : public dsserver::wire::MessageService {
public:
    static std::unique_ptr<InProcessServer> open(const std::string& storePath, const platform::requester::IpxAddress& at,
                                                 std::string& error);
    ~InProcessServer() override;

    const std::vector<RanRequest>& ran() const { return ran_; }
    // The plaintext the workstation sealed in the envelope of a request, opened with the server's key.
    std::optional<std::vector<std::uint8_t>> openSealed(const RanRequest& request) const;

    // The packet path's view: each request is kept, then run by the real service.
    dsserver::Bytes run(const dsserver::wire::DirectoryCall& call, dsserver::wire::Clock::time_point now) override;
    void connectionClosed(std::uint16_t connection) override { service_->connectionClosed(connection); }

private:
    InProcessServer() = default;

    std::unique_ptr<dsserver::verbs::DirectoryService> service_;
    std::unique_ptr<dsserver::wire::PacketHandler> handler_;
    platform::requester::EndpointRegistration registration_;
    std::vector<RanRequest> ran_;
};

}  // namespace resilience
