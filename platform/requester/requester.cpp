#include "platform/requester/requester.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

#include "platform/requester/ncp_client.h"
#include "platform/requester/shell.h"
#include "platform/requester/station_state.h"
#include "platform/requester/udp_transport.h"
#include "platform/requester/vlm_services.h"

namespace platform::requester {
namespace {

constexpr std::string_view kRequesterSection = "Requester";
static_assert(kConnectionSlots == kProfileConnections, "every slot has its profile section, and no more");

RequesterState*& running() {
    static RequesterState* r = nullptr;
    return r;
}

std::optional<bool> yesNo(const ProfileSection& section, std::string_view key, bool absent) {
    const ProfileSetting* s = section.find(key);
    if (s == nullptr) return absent;
    std::string v = normaliseName(s->value);
    if (v == "YES" || v == "ON") return true;
    if (v == "NO" || v == "OFF") return false;
    return std::nullopt;
}

std::optional<uint16_t> number16(const ProfileSection& section, std::string_view key, uint16_t absent) {
    const ProfileSetting* s = section.find(key);
    if (s == nullptr) return absent;
    unsigned v = 0;
    const std::string& text = s->value;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
}

constexpr std::string_view kConnectionPrefix = "CONNECTION ";

// The slot a "Connection N" section names (N-1), or nothing for any other section.
std::optional<std::size_t> slotOf(const ProfileSection& section) {
    if (!section.name.starts_with(kConnectionPrefix)) return std::nullopt;
    std::string_view number = std::string_view(section.name).substr(kConnectionPrefix.size());
    unsigned n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec != std::errc() || end != number.data() + number.size() || n < 1 || n > kConnectionSlots) return std::nullopt;
    return n - 1;
}

// The profile's section of a slot, with the address it names.
const ProfileSection* slotSection(const Profile& profile, std::size_t slot, IpxAddress& address) {
    for (const auto& section : profile.sections()) {
        if (slotOf(section) != slot) continue;
        const ProfileSetting* a = section.find("ADDRESS");
        std::optional<IpxAddress> parsed = a ? parseIpxAddress(a->value) : std::nullopt;
        if (!parsed) continue;
        address = *parsed;
        return &section;
    }
    return nullptr;
}

std::string lineSays(int line, std::string_view what) { return "line " + std::to_string(line) + ": " + std::string(what); }

// The items of a connection as the login left it: attached, set up, reached over IPX. Nothing, and why
// (naming the line), when a setting cannot be understood. A server known silent stays so: the login
// cannot tell it answers again.
std::optional<std::string> applyProfile(const ProfileSection& section, const IpxAddress& address, Connection& c) {
    const bool silent = c.inUse && item(c, kItemDistance) == kDistanceSilent;
    auto directory = yesNo(section, "DIRECTORY", true);
    auto authenticated = yesNo(section, "AUTHENTICATED", false);
    auto distance = number16(section, "DISTANCE", kDefaultDistance);
    if (!directory) return lineSays(section.find("DIRECTORY")->line, "DIRECTORY is YES or NO");
    if (!authenticated) return lineSays(section.find("AUTHENTICATED")->line, "AUTHENTICATED is YES or NO");
    if (!distance) return lineSays(section.find("DISTANCE")->line, "DISTANCE is a number from 0 to 65535");
    const ProfileSetting* server = section.find("SERVER");
    if (server != nullptr && server->value.size() > kServerNameSize - 1)
        return lineSays(server->line, "SERVER is at most " + std::to_string(kServerNameSize - 1) + " characters");
    c.inUse = true;
    c.address = address;
    if (server != nullptr) c.serverName = server->value;
    for (uint8_t item : kKeptItems) c.items.try_emplace(item, 0);
    c.items[kItemStatus] = kStatusAttached;
    c.items[kItemOwner] = *directory ? kOwnerDirectory : kOwnerBindery;
    c.items[kItemAuthenticated] = *authenticated ? 1 : 0;
    c.items[kItemLicensed] = *authenticated ? 1 : 0;
    c.items[kItemBinderyLogin] = *authenticated && !*directory ? 1 : 0;
    c.items[kItemDistance] = silent ? kDistanceSilent : *distance;
    c.items[kItemSetUp] = 1;
    c.items[kItemTransport] = kTransportIpx;
    return std::nullopt;
}

// "Connection N" sections name the servers the workstation is attached to, as the login left them.
// A stored connection to the same address keeps its NCP connection, sequence and items, with the
// profile's own settings applied over them; one the profile moved elsewhere starts afresh. Slots the
// profile does not name keep what the state file remembers (connections made by address).
// A section that cannot be attached is named in warnings, with its line.
void attachConnections(const Profile& profile, ConnectionTable& table, const StationImage* stored,
                       std::vector<std::string>& warnings) {
    if (stored != nullptr) table.slots() = stored->slots;
    for (const auto& section : profile.sections()) {
        std::optional<std::size_t> n = slotOf(section);
        if (!n) continue;
        const ProfileSetting* address = section.find("ADDRESS");
        std::optional<IpxAddress> parsed = address ? parseIpxAddress(address->value) : std::nullopt;
        if (!parsed) {
            warnings.push_back(address ? lineSays(address->line, "ADDRESS is network:node:socket in hexadecimal; "
                                                                 "connection not attached")
                                       : lineSays(section.line, "a connection without ADDRESS, not attached"));
            continue;
        }
        Connection& slot = table.slots()[*n];
        Connection c;
        if (slot.inUse && slot.address == *parsed) c = slot;
        if (auto why = applyProfile(section, *parsed, c)) warnings.push_back(*why + "; connection not attached");
        else slot = std::move(c);
    }
}

// Settings longer than what reads them are kept as the profile gives them (a program meets them as on
// a real workstation) but named, so that nobody wonders why the root or no server is taken.
void readRequesterSettings(const Profile& profile, RequesterState& s, std::vector<std::string>& warnings) {
    if (const ProfileSetting* context = profile.find(kRequesterSection, "NAME CONTEXT")) {
        s.nameContext = context->value;
        if (s.nameContext.size() > kNameContextRoom)
            warnings.push_back(lineSays(context->line, "NAME CONTEXT is over the " + std::to_string(kNameContextRoom) +
                                                           " characters programs have room for; they start at the root"));
    }
    if (const ProfileSetting* preferred = profile.find(kRequesterSection, "PREFERRED SERVER")) {
        s.preferredServer = normaliseName(preferred->value);
        if (s.preferredServer.size() > kServerNameSize - 1)
            warnings.push_back(lineSays(preferred->line, "PREFERRED SERVER is at most " +
                                                             std::to_string(kServerNameSize - 1) +
                                                             " characters; no connection can be that server"));
    }
}

}  // namespace

void persistIfChanged(RequesterState& state) {
    if (!state.stationFile) return;
    std::vector<uint8_t> image = encodeStationImage(state.connections.slots(), state.tds, state.stationPort);
    if (image == state.savedImage) {
        wipeBytes(image);
        return;
    }
    StationFile& file = *state.stationFile;
    bool written = file.overwriteInPlace(state.savedImage, image) || file.write(image, Durability::program);
    if (written) {
        wipeBytes(state.savedImage);
        state.savedImage = std::move(image);
        return;
    }
    wipeBytes(image);
}

NcpOptions ncpOptionsFor(RequesterState& state) {
    NcpOptions options;
    if (state.settings.retransmitTimeoutMs != 0) options.timing.tryTimeoutMs = state.settings.retransmitTimeoutMs;
    if (state.settings.transmissions != 0) options.timing.transmissions = state.settings.transmissions;
    RequesterState* s = &state;
    options.numbersTaken = [s] { persistIfChanged(*s); };
    return options;
}

std::unique_ptr<Requester> Requester::load(const StationSettings& settings, const Profile& profile,
                                           const std::filesystem::path& directory, WorkstationNotice& notice) {
    if (!settings.shell && !settings.vlm) return nullptr;
    // Two programs on one workstation would share its connections' sequence numbers and its socket, so
    // a program that cannot have the workstation to itself gets no requester.
    std::string refused;
    StationFile::Refusal refusal;
    std::shared_ptr<StationFile> stationFile = StationFile::open(directory, refused, &refusal);
    if (refusal.inUse) {
        notice = {NoticeKind::inUse, refusal.why + " (" + directory.string() + "); try again once it has ended"};
        notice.text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(notice.text[0])));
        return nullptr;
    }
    std::unique_ptr<Requester> r(new Requester());
    RequesterState& s = r->state_;
    s.settings = settings;
    s.profile = &profile;
    s.transport = &networkTransport();
    s.shellTableMapping = Mapping(static_cast<const void*>(s.shellTable.data()), s.shellTable.size());
    readRequesterSettings(profile, s, r->warnings_);

    // No station directory, or a file we cannot hold (said on standard error): nothing persists. A file
    // we cannot read as ours is outside input: the state starts fresh and replaces it.
    s.stationFile = std::move(stationFile);
    if (!refused.empty()) {
        std::fprintf(stderr, "%s; nothing is kept between programs\n", refused.c_str());
        const std::size_t refusedAt = refusal.why.find(", refused");
        const std::string state = refusedAt != std::string::npos ? "is " + refusal.why.substr(0, refusedAt)
                                                                 : "cannot be opened (" + refusal.why + ")";
        notice = {NoticeKind::stateRefused, "The workstation's state file " + (directory / kStationFileName).string() +
                                                " " + state + ", so what the login left there cannot be read"};
    }
    std::optional<StationImage> stored;
    if (s.stationFile) {
        if (auto bytes = s.stationFile->read()) {
            stored = decodeStationImage(*bytes);
            if (stored) s.savedImage = std::move(*bytes);
            else wipeBytes(*bytes);
        }
    }
    // The remembered connections are the server's only while requests come from the same port.
    if (s.stationFile) s.stationPort = openHostSocket(stored ? stored->stationPort : 0);
    attachConnections(profile, s.connections, stored ? &*stored : nullptr, r->warnings_);
    if (stored) s.tds = std::move(stored->tds);
    persistIfChanged(s);

    // Without the shell the VLM requester answers only at its own entry, not on interrupt 21h.
    if (settings.shell) r->shell_ = hookShell(s);
    if (settings.vlm) r->vlm_ = std::make_unique<Vlm>(s);
    running() = &s;
    return r;
}

Requester::~Requester() {
    // The shell's requests move sequence numbers too; keep them for the next program.
    persistIfChanged(state_);
    wipeBytes(state_.savedImage);
    if (running() == &state_) running() = nullptr;
}

RequesterState* runningRequester() { return running(); }

std::optional<uint16_t> profileDistance(const RequesterState& state, const Connection& c) {
    auto slot = state.connections.slotOf(&c);
    IpxAddress address;
    const ProfileSection* section =
        state.profile != nullptr && slot ? slotSection(*state.profile, *slot, address) : nullptr;
    if (section == nullptr || address != c.address) return std::nullopt;
    return number16(*section, "DISTANCE", kDefaultDistance);
}

void noteSilence(RequesterState& state, Connection& c) {
    if (!profileDistance(state, c)) {
        c = Connection{};
        return;
    }
    c.items[kItemDistance] = kDistanceSilent;
    c.ncpConnection = 0;  // a server that comes back knows it no more
}

void noteAnswer(RequesterState& state, Connection& c) {
    if (item(c, kItemDistance) == kDistanceSilent) c.items[kItemDistance] = profileDistance(state, c).value_or(kDefaultDistance);
}

}  // namespace platform::requester
