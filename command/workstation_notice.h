// What the workstation says of itself when it is not whole: the directory DSPASS_STATION names is no
// workstation, its state file cannot be used, or another program is using it. Asked of the machine on
// the multiplex interrupt; a machine that does not answer has nothing to say.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dspass {

enum class Notice : uint16_t { none = 0, noStation = 1, stateRefused = 2, inUse = 3 };

struct WorkstationNotice {
    Notice kind = Notice::none;
    std::array<char, 512> bytes{};
    std::size_t length = 0;
    std::string_view text() const { return std::string_view(bytes.data(), length); }  // without its full stop
};

WorkstationNotice workstationNotice();

}  // namespace dspass
