// The udp_proxy command line: endpoints, rates, delays and the options that set them, per direction
// or for both at once.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/lossy_proxy.h"

namespace udpproxy {

struct Arguments {
    dstest::ProxySettings settings;
    std::string portFile;  // empty: none written
    bool seedGiven = false;
};

struct DelayRange {
    std::chrono::microseconds min{0};
    std::chrono::microseconds max{0};
};

// "127.0.0.1:524"; the address must be dotted IPv4, the port 0 to 65535.
std::optional<dstest::UdpEndpoint> parseEndpoint(std::string_view text);
// "0.3" or "30%", from 0 to 1.
std::optional<double> parseRate(std::string_view text);
// "20ms", "0-20ms", "1s", "250us"; no unit is milliseconds.
std::optional<DelayRange> parseDelay(std::string_view text);

// Everything after the program's name; nothing and a reason when an option is unknown or its value bad.
std::optional<Arguments> parseArguments(std::span<const std::string_view> args, std::string& error);

extern const char* const kUsage;

}  // namespace udpproxy
