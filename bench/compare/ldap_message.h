// The two LDAP messages the bind benchmark speaks (RFC 4511, BER as in X.690): a simple bind request,
// and the bind response read back with a bounds-checked reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace compare::ldap {

inline constexpr int kSuccess = 0;             // resultCode success
inline constexpr int kInvalidCredentials = 49;  // resultCode invalidCredentials
inline constexpr std::size_t kLongestMessage = 1 << 16;

std::vector<uint8_t> bindRequest(int32_t messageId, std::string_view dn, std::string_view password);

// How many bytes the whole message at the start of bytes takes, once its header has arrived: nothing
// while the header is not all there, 0 when the header is not one of a message this reader takes
// (not a SEQUENCE, an indefinite or oversized length).
std::optional<std::size_t> messageLength(std::span<const uint8_t> bytes);

struct BindResponse {
    int32_t messageId = 0;
    int resultCode = -1;
};

// Nothing unless bytes are exactly one well-formed bind response.
std::optional<BindResponse> parseBindResponse(std::span<const uint8_t> bytes);

}  // namespace compare::ldap
