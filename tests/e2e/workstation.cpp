/*
 * Prepares a station folder in two steps, the profile first and then a login by a separate
 * program, and gives the command line that points dspass at that folder. A failure in either step
 * returns null with the reason in error.
 */
#include "e2e/workstation.h"

#include <fstream>

#include "bench/compare/child_process.h"
#include "support/station_profile.h"

namespace e2e {

std::unique_ptr<Workstation> Workstation::make(uint16_t serverPort, const std::string& user, std::string& error,
                                               uint32_t network) {
    std::unique_ptr<Workstation> station(new Workstation());
    // An empty path means the temporary folder could not be made.
    if (station->folder().empty()) {
        error = station->folder_.error();
        return nullptr;
    }
    std::optional<std::string> moved = dstest::sampleProfileAt(dstest::loopbackServer(serverPort, network), error);
    if (!moved) return nullptr;
    std::ofstream(station->folder() / "NET.CFG") << *moved;
    compare::ChildRun login = compare::runChild({{DSPASS_LOGIN_RECORD, station->folder().string(), user}, {}, {}, true});
    if (!login.succeeded()) {
        error = "login_record: " + compare::describe(login) + " " + login.output;
        return nullptr;
    }
    return station;
}

std::vector<std::string> Workstation::dspass() const {
    // env sets the variable for the child alone, so stations in one test process do not disturb
    // each other.
    return {"/usr/bin/env", "DSPASS_STATION=" + folder().string(), DSPASS_BINARY};
}

}  // namespace e2e
