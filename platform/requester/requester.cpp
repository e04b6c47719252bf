#include "platform/requester/requester.h"

#include <charconv>

#include "platform/requester/shell.h"

namespace platform::requester {
namespace {

RequesterState*& running() {
    static RequesterState* r = nullptr;
    return r;
}

// "Connection N" sections name the servers the workstation is attached to, as the login left them.
void attachConnections(const Profile& profile, ConnectionTable& table) {
    constexpr std::string_view kPrefix = "CONNECTION ";
    for (const auto& section : profile.sections()) {
        if (!section.name.starts_with(kPrefix)) continue;
        std::string_view number = std::string_view(section.name).substr(kPrefix.size());
        unsigned n = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
        if (ec != std::errc() || end != number.data() + number.size() || n < 1 || n > kConnectionSlots) continue;
        const ProfileSetting* address = section.find("ADDRESS");
        std::optional<IpxAddress> parsed = address ? parseIpxAddress(address->value) : std::nullopt;
        if (!parsed) continue;
        Connection& c = table.slots()[n - 1];
        c = Connection{};
        c.inUse = true;
        c.address = *parsed;
        if (const ProfileSetting* server = section.find("SERVER")) c.serverName = server->value;
    }
}

}  // namespace

std::unique_ptr<Requester> Requester::load(const StationSettings& settings, const Profile& profile,
                                           const std::filesystem::path&) {
    if (!settings.shell && !settings.vlm) return nullptr;
    std::unique_ptr<Requester> r(new Requester());
    RequesterState& s = r->state_;
    s.settings = settings;
    s.profile = &profile;
    s.transport = &networkTransport();
    s.shellTableMapping = Mapping(static_cast<const void*>(s.shellTable.data()), s.shellTable.size());
    attachConnections(profile, s.connections);
    // Without the shell the VLM requester answers only at its own entry, not on interrupt 21h.
    if (settings.shell) r->shell_ = hookShell(s);
    if (settings.vlm) r->vlm_ = std::make_unique<Vlm>(s);
    running() = &s;
    return r;
}

Requester::~Requester() {
    if (running() == &state_) running() = nullptr;
}

RequesterState* runningRequester() { return running(); }

}  // namespace platform::requester
