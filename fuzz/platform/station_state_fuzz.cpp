// State file images through the decoder. The input is the body: the header is made for it with the
// right length and checksum, so every input reaches the body's own checks (the first byte, when odd,
// asks for the input to be taken as the whole file instead). An image that decodes must encode to one
// that decodes to the same state, within the size a state file may have.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/requester/station_state.h"

namespace {

namespace rq = platform::requester;

void check(bool ok) {
    if (!ok) std::abort();
}

void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> sealed(std::span<const uint8_t> body) {
    std::vector<uint8_t> file = {'D', 'S', 'W', 'S'};
    put(file, 1, 2);
    put(file, 0, 2);
    put(file, static_cast<uint32_t>(body.size()), 4);
    put(file, rq::stationChecksum(body), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<uint8_t> file = data[0] & 1 ? std::vector<uint8_t>(rest.begin(), rest.end()) : sealed(rest);
    auto image = rq::decodeStationImage(file);
    if (!image) return 0;
    std::vector<uint8_t> encoded = rq::encodeStationImage(image->slots, image->tds, image->stationPort);
    check(encoded.size() <= rq::kStationFileLimit);
    auto again = rq::decodeStationImage(encoded);
    check(again.has_value());
    check(rq::encodeStationImage(again->slots, again->tds, again->stationPort) == encoded);
    return 0;
}
