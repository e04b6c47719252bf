// A workstation for the real dspasswd to run on, and running it: its arguments, the bytes on its standard
// input, what it wrote and its exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/requester/ipx_address.h"

namespace dspasswdtest {

// A workstation directory: a VLM requester with the name context O=Org, connection 1 to the server, the
// given DOS country and code page, and, unless loggedIn is false, CN=Admin.O=Org's login record;
// requester holds further settings of the profile's Requester section (its retransmission).
class Station {
public:
    Station(const platform::requester::IpxAddress& server, int country = 1, int codePage = 437, bool loggedIn = true,
            const std::string& requester = "");

    // Each program starts as after a boot: the requester's remembered connections forgotten and the login
    // record written afresh. dsserver ties a connection to the peer's UDP port, which is new in every
    // process, so a connection remembered from an earlier program is another peer's to it.
    void bootBeforeEachRun() { bootEachRun_ = true; }
    // Called before every program on the station.
    void prepareRun() const;
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    const std::filesystem::path& directory() const { return directory_; }

private:
    void logIn() const;

    std::filesystem::path directory_;
    bool loggedIn_;
    bool bootEachRun_ = false;
};

struct Outcome {
    std::string out;
    std::string err;
    int status;
};

// Runs dspasswd with the arguments (each quoted for the shell) and the bytes on its standard input.
Outcome runDspasswd(const Station& station, const std::vector<std::string>& arguments, const std::string& input);
// The same for another command of the workstation (DSLOGIN_BINARY, DSLOGOUT_BINARY).
Outcome runCommand(const Station& station, const std::string& binary, const std::vector<std::string>& arguments,
                   const std::string& input);

}  // namespace dspasswdtest
