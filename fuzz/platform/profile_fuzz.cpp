// Arbitrary profile text through the parser, the workstation settings, the Network section and the IPX
// addresses of the Connection sections. What is read must hold together: every section and key is in
// its normal form, every line number is one of the text's lines, and an address that parses formats
// back to the same address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ipx/network_description.h"
#include "platform/profile.h"
#include "platform/requester/ipx_address.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkAddress(std::string_view text) {
    auto address = platform::requester::parseIpxAddress(text);
    if (!address) return;
    auto again = platform::requester::parseIpxAddress(platform::requester::formatIpxAddress(*address));
    check(again && *again == *address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto profile = platform::Profile::parse(text, error);
    if (!profile) {
        check(!error.empty());
        return 0;
    }
    int lines = 1;
    for (char c : text) lines += c == '\n';
    for (const auto& section : profile->sections()) {
        check(section.name == platform::normaliseName(section.name) && !section.name.empty());
        check(section.line >= 1 && section.line <= lines);
        for (const auto& setting : section.settings) {
            check(setting.key == platform::normaliseName(setting.key) && !setting.key.empty());
            check(setting.line > section.line && setting.line <= lines);
            if (setting.key == "ADDRESS") checkAddress(setting.value);
        }
    }
    for (const auto& warning : profile->warnings()) check(warning.starts_with("line "));

    auto settings = platform::readStationSettings(*profile, error);
    if (!settings) {
        check(!error.empty());
        return 0;
    }
    auto network = platform::ipx::readNetworkDescription(*profile, *settings, error);
    if (!network) {
        check(!error.empty());
        return 0;
    }
    for (const auto& [address, ticks] : network->addresses) check(network->ticksTo(address) == ticks);
    return 0;
}
