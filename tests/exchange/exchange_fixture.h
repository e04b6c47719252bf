// A workstation on the in-process network whose connection 1 reaches a directory server that does the
// server's side of the password exchange; a second server holds entries the first one refers to.
#pragma once

#include <memory>
#include <string>

#include "ds_directory.h"
#include "dstypes.h"
#include "kit/login_server.h"
#include "support/machine_fixture.h"
#include "support/scripted_servers.h"

namespace exchangetest {

using authtest::Bytes;

inline const std::u16string kUser = u"CN=Admin.O=Org";
inline const std::u16string kFarUser = u"CN=Far.O=Org";
inline constexpr uint32 kUserEntry = 0x105;
inline constexpr uint32 kFarUserEntry = 0x207;
inline constexpr uint32 kHashId = 0x2D000021;
inline const std::string kPassword = "Secret1";

// What a user or a test types: bytes that the exchange may upper-case in place.
struct Typed {
    explicit Typed(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back('\0'); }
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data()); }
    std::vector<char> bytes;
};

// What the command printed and the status it ended with.
struct CommandRun {
    int status;
    std::string output;
};

// Runs the command's whole sequence in this process with the keys typed, standard output captured.
CommandRun runCommand(const std::string& keys);

// The command's output when the change succeeds.
extern const std::string kSuccessOutput;

// The station's profile: VLM, name context O=Org, connection 1 to the first server.
std::string exchangeStation();

class ExchangeTest : public dstest::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Brings up the station and both servers; with a context, the tables and a context too.
    void startServers();
    void openContext();
    // Writes the login record of this user into the task data store.
    void logIn(const std::u16string& name);

    int16 verify(const std::string& password, const char* name = "CN=Admin");
    int16 change(const std::string& oldPassword, const std::string& newPassword, const char* name = "CN=Admin");

    const Bytes& userKey() const { return userKey_; }

    std::unique_ptr<dstest::ScriptedDirectoryServer> wire1, wire2;
    std::unique_ptr<authtest::LoginServer> server1, server2;
    NWDSContextHandle context_ = NWDS_CONTEXT_FAILED;
    bool tablesLoaded_ = false;

private:
    Bytes userKey_;
};

}  // namespace exchangetest
