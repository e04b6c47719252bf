/*
 * Turns udp_proxy's option and value pairs into proxy settings, or into one error text that main
 * prints above the usage. parseArguments walks the pairs, handles the general options itself and
 * hands other names to applyFaultOption, which looks them up in two tables: the fault and the
 * direction. The small parsers below return nothing on bad text and leave the wording of the error
 * to their callers. The error string doubles as a signal between applyFaultOption and
 * parseArguments, so it has to be empty when parsing starts.
 */
#include "tools/udp_proxy/proxy_arguments.h"

#include <array>
#include <charconv>

namespace udpproxy {
namespace {

using std::chrono::microseconds;
using dstest::ProxyFaults;

constexpr uint64_t kMaxSeconds = 24 * 60 * 60;

// Accepts a number only if it fills the whole text: trailing characters, leading spaces, a plus
// sign, empty text and values too large for Number all give nothing. With uint8_t, "255" passes
// and "256" does not.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<microseconds> parseDuration(std::string_view text) {
    struct Unit {
        std::string_view suffix;
        int64_t microseconds;
    };
    // Order matters, as the first matching suffix decides: "us" and "ms" also end in "s", and
    // every text ends with the empty suffix, which must therefore stay last.
    static constexpr std::array<Unit, 4> kUnits{{{"us", 1}, {"ms", 1000}, {"s", 1000000}, {"", 1000}}};
    for (const Unit& unit : kUnits) {
        if (!text.ends_with(unit.suffix)) continue;
        auto number = parseNumber<double>(text.substr(0, text.size() - unit.suffix.size()));
        // The bound applies to the number before scaling, so the largest result is 1e7 seconds, or
        // 1e13 microseconds, well within int64_t. The negated form also turns away NaN, which
        // from_chars accepts.
        if (!number || !(*number >= 0 && *number <= 1e7)) return std::nullopt;
        // Adding 0.5 before the cast rounds to the nearest microsecond: "0.0016ms" is 1.6 and
        // becomes 2.
        return microseconds(static_cast<int64_t>(*number * static_cast<double>(unit.microseconds) + 0.5));
    }
    return std::nullopt;
}

// Which direction an option's suffix names.
enum class Directions { kBoth, kToServer, kToStation };

struct FaultOption {
    std::string_view name;
    bool (*apply)(ProxyFaults& faults, std::string_view value);
};

// Leaves the rate as it was when the value is bad.
bool setRate(double& rate, std::string_view value) {
    auto r = parseRate(value);
    if (r) rate = *r;
    return r.has_value();
}

// The lambdas capture nothing, so they convert to the plain function pointers FaultOption holds.
// Each changes the faults of one direction and reports whether the value parsed.
constexpr std::array<FaultOption, 5> kFaultOptions{{
    {"--drop", [](ProxyFaults& f, std::string_view v) { return setRate(f.drop, v); }},
    {"--dup", [](ProxyFaults& f, std::string_view v) { return setRate(f.duplicate, v); }},
    {"--reorder", [](ProxyFaults& f, std::string_view v) { return setRate(f.reorder, v); }},
    {"--delay",
     [](ProxyFaults& f, std::string_view v) {
         auto d = parseDelay(v);
         if (d) f.delayMin = d->min, f.delayMax = d->max;
         return d.has_value();
     }},
    {"--hold",
     [](ProxyFaults& f, std::string_view v) {
         auto d = parseDuration(v);
         if (d) f.reorderHold = *d;
         return d.has_value();
     }},
}};

constexpr std::array<std::pair<std::string_view, Directions>, 3> kDirectionSuffixes{{
    {"-to-server", Directions::kToServer},
    {"-to-station", Directions::kToStation},
    {"", Directions::kBoth},
}};

// Sets a fault option; false when the name is none of them, with error set when its value is bad.
bool applyFaultOption(std::string_view name, std::string_view value, dstest::ProxySettings& s, std::string& error) {
    for (const FaultOption& option : kFaultOptions) {
        if (!name.starts_with(option.name)) continue;
        for (const auto& [suffix, directions] : kDirectionSuffixes) {
            // The rest of the name must equal the suffix exactly. "--drop-to-server" leaves
            // "-to-server" and sets one direction; "--drop" leaves nothing and sets both;
            // "--dropx" matches no suffix and ends up as unknown.
            if (name.substr(option.name.size()) != suffix) continue;
            bool good = true;
            if (directions != Directions::kToStation) good = option.apply(s.toServer, value) && good;
            if (directions != Directions::kToServer) good = option.apply(s.toStation, value) && good;
            if (!good) error = std::string(name) + ": bad value \"" + std::string(value) + "\"";
            // True means the name was recognised, even if its value was bad; the caller tells the
            // two apart by error.
            return true;
        }
    }
    return false;
}

}  // namespace

// The lifetime is assigned only when --seconds is given, so the default stated here has to agree
// with the one in ProxySettings.
const char* const kUsage =
    "usage: udp_proxy --to 127.0.0.1:PORT [--listen 127.0.0.1:0] [--drop R] [--dup R] [--reorder R]\n"
    "                 [--delay MIN-MAXms] [--hold Tms] [--seed N] [--port-file F] [--seconds S] [--max-flows N]\n"
    "  Rates are 0 to 1 or a percentage. --drop, --dup, --reorder, --delay and --hold set both directions;\n"
    "  add -to-server or -to-station (--drop-to-server 0.3) to set one. --seconds bounds the lifetime\n"
    "  (default 60). Only loopback addresses are accepted.\n";

std::optional<dstest::UdpEndpoint> parseEndpoint(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parseNumber<uint16_t>(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string_view address = text.substr(0, colon);
    uint32_t ipv4 = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that remains, so a fifth octet as in "1.2.3.4.5" leaves "4.5",
        // which fails to parse.
        auto dot = part < 3 ? address.find('.') : address.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto octet = parseNumber<uint8_t>(address.substr(0, dot));
        if (!octet) return std::nullopt;
        ipv4 = ipv4 << 8 | *octet;
        address = address.substr(std::min(dot + 1, address.size()));
    }
    if (!address.empty()) return std::nullopt;
    return dstest::UdpEndpoint{ipv4, *port};
}

std::optional<double> parseRate(std::string_view text) {
    double scale = 1;
    if (text.ends_with('%')) {
        text.remove_suffix(1);
        scale = 100;
    }
    auto value = parseNumber<double>(text);
    // Checked against the scale before dividing, so "100%" and "1" both give 1, while "30" without
    // the sign is refused.
    if (!value || !(*value >= 0 && *value <= scale)) return std::nullopt;
    return *value / scale;
}

std::optional<DelayRange> parseDelay(std::string_view text) {
    auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        auto d = parseDuration(text);
        if (!d) return std::nullopt;
        return DelayRange{*d, *d};
    }
    // The unit after the second bound counts for the first as well: "0-20ms".
    constexpr std::string_view kDigits = "0123456789.";
    std::string_view first = text.substr(0, dash);
    std::string_view second = text.substr(dash + 1);
    std::size_t unitAt = second.find_first_not_of(kDigits);
    std::string_view unit = unitAt == std::string_view::npos ? std::string_view() : second.substr(unitAt);
    bool firstHasUnit = first.find_first_not_of(kDigits) != std::string_view::npos;
    // For "0-20ms" the unit is "ms", so the bounds parse as "0ms" and "20ms". In "500us-2ms" the
    // first keeps its own unit. An empty first bound still fails, since a unit alone holds no
    // number.
    auto min = parseDuration(firstHasUnit ? std::string(first) : std::string(first) + std::string(unit));
    auto max = parseDuration(second);
    if (!min || !max || *min > *max) return std::nullopt;
    return DelayRange{*min, *max};
}

std::optional<Arguments> parseArguments(std::span<const std::string_view> args, std::string& error) {
    Arguments a;
    // Loopback with port 0 unless --listen overrides it; binding to port 0 lets the system pick a
    // free port.
    a.settings.listen = dstest::UdpEndpoint{0x7F000001, 0};
    a.settings.server.port = 0;
    // Every option takes exactly one value, hence the step of two. A repeated option overwrites
    // the earlier one, so order counts: "--drop 0.1 --drop-to-server 0.3" leaves 0.1 towards the
    // station only.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        std::string_view name = args[i];
        if (i + 1 >= args.size()) {
            error = std::string(name) + " needs a value";
            return std::nullopt;
        }
        std::string_view value = args[i + 1];
        auto bad = [&] {
            error = std::string(name) + ": bad value \"" + std::string(value) + "\"";
            return std::nullopt;
        };
        if (name == "--listen" || name == "--to") {
            auto endpoint = parseEndpoint(value);
            if (!endpoint) return bad();
            (name == "--to" ? a.settings.server : a.settings.listen) = *endpoint;
        } else if (name == "--seed") {
            auto seed = parseNumber<uint64_t>(value);
            if (!seed) return bad();
            a.settings.seed = *seed;
            // Lets main draw a random seed only when none was given, so an explicit 0 is kept.
            a.seedGiven = true;
        } else if (name == "--seconds") {
            auto seconds = parseNumber<uint64_t>(value);
            if (!seconds || *seconds == 0 || *seconds > kMaxSeconds) return bad();
            a.settings.lifetime = std::chrono::seconds(*seconds);
        } else if (name == "--max-flows") {
            auto flows = parseNumber<std::size_t>(value);
            if (!flows || *flows == 0) return bad();
            a.settings.maxFlows = *flows;
        } else if (name == "--port-file") {
            if (value.empty()) return bad();
            a.portFile = value;
        } else if (!applyFaultOption(name, value, a.settings, error)) {
            error = "unknown option " + std::string(name);
            return std::nullopt;
        } else if (!error.empty()) {
            // The option was known but its value bad; applyFaultOption has already written the
            // reason.
            return std::nullopt;
        }
    }
    // Port 0 stands for "not set", so a missing --to and one that names port 0 end here alike.
    if (a.settings.server.port == 0) {
        error = "--to names the server: 127.0.0.1:PORT";
        return std::nullopt;
    }
    return a;
}

}  // namespace udpproxy
