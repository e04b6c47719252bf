#include "kit/workstation.h"

#include <cstdio>
#include <fstream>

#include "platform/requester/ipx_address.h"

namespace resilience {

namespace fs = std::filesystem;

std::string dspassPath() { return DSPASS_BINARY; }
std::string loginRecordPath() { return DSPASS_LOGIN_RECORD; }

std::string stationProfile(const StationSettings& s) {
    auto address = platform::requester::ipxForUdp(0x0000D501, s.ipv4, s.port);
    return "Workstation\n    RESIDENT = VLM\n"
           "Requester\n    NAME CONTEXT = \"" + s.nameContext + "\"\n    PREFERRED SERVER = " + s.serverName + "\n"
           "Connection 1\n    SERVER = " + s.serverName + "\n    ADDRESS = " +
           platform::requester::formatIpxAddress(address) + "\n    DIRECTORY = YES\n    AUTHENTICATED = YES\n";
}

std::unique_ptr<Workstation> Workstation::make(const StationSettings& settings, std::string& error) {
    std::unique_ptr<Workstation> w(new Workstation());
    if (w->folder().empty()) {
        error = w->folder_.error();
        return nullptr;
    }
    std::ofstream(w->folder() / "NET.CFG") << stationProfile(settings);
    compare::ChildRun login = compare::runChild({{loginRecordPath(), w->folder().string(), settings.user}, {}, {}, true});
    if (!login.succeeded()) {
        error = "login_record: " + compare::describe(login) + " " + login.output;
        return nullptr;
    }
    return w;
}

compare::ChildRun Workstation::runDspass(const std::string& from, const std::string& to) const {
    compare::ChildCommand command{{dspassPath()}, {"DSPASS_STATION=" + folder().string()}, from + "\n" + to + "\n", true};
    compare::ChildRun run = compare::runChild(command);
    std::fill(command.input.begin(), command.input.end(), '\0');
    return run;
}

std::string successOutput() {
    return "NWCallsInit() = 0000\n\nNWLsetl.. OK\nCountry ID = 001, Code Page = 0437\nNWInitUnicodeTables() = 0000\n"
           "NWDSCreateContext() = 0000\n\nOriginal Password: \nAttempting Change User password... \n\nNew Password: ";
}

std::string failureCode(const std::string& output) {
    auto at = output.rfind("returned: ");
    return at == std::string::npos ? std::string() : output.substr(at + 10, 4);
}

}  // namespace resilience
