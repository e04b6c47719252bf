/*
 * Builds the world the password tests run in: a station whose profile knows one server, two
 * in-process directory servers, and the users they hold. startServers may be called again within a
 * test to get a fresh world; openContext and logIn come after it and add the tables and context or
 * a login record. verify and change call the client library on that context, while runCommand runs
 * the whole command with queued keys and captures its output.
 */
#include "exchange/exchange_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "command/password_change.h"
#include "dsclient.h"
#include "platform/machine.h"
#include "platform/requester/ipx_address.h"
#include "support/scripted_endpoint.h"
#include "tools/login_record/login_record_file.h"

namespace exchangetest {

using dstest::ScriptedEndpoint;

const std::string kSuccessOutput =
    "NWCallsInit() = 0000\n\nNWLsetl.. OK\nCountry ID = 001, Code Page = 0437\nNWInitUnicodeTables() = 0000\n"
    "NWDSCreateContext() = 0000\n\nOriginal Password: \nAttempting Change User password... \n\nNew Password: ";

CommandRun runCommand(const std::string& keys) {
    platform::testing::typeKeys(std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size()));
    char path[] = "/tmp/dspass-output-XXXXXX";
    const int file = ::mkstemp(path);
    // Text already buffered must leave before descriptor 1 is redirected, or it would land in the
    // captured file.
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(file, 1);
    const int status = dspass::changePassword();
    // The command's buffered output has to reach the file before descriptor 1 points back to the
    // old output.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    std::ifstream in(path, std::ios::binary);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return CommandRun{status, output};
}

// Only server 1 is in the profile; server 2 is reached through the referral server 1 gives for
// kFarUser.
std::string exchangeStation() {
    return "Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"O=Org\"\nConnection 1\n  SERVER = DS1\n"
           "  ADDRESS = " +
           platform::requester::formatIpxAddress(ScriptedEndpoint::testAddress(1)) + "\n";
}

void ExchangeTest::SetUp() {
    MachineTest::SetUp();
    startServers();
}

void ExchangeTest::startServers() {
    // The old servers leave the network before the new ones take their addresses.
    server1.reset();
    // The login servers go before the wires, since each was built on a reference to its wire.
    server2.reset();
    wire1.reset();
    wire2.reset();
    startStation(exchangeStation());
    useBuiltRuleTables();
    userKey_ = authtest::privateKeyBlob(authtest::oracleKey(512, 3));
    wire1 = std::make_unique<dstest::ScriptedDirectoryServer>(ScriptedEndpoint::testAddress(1));
    wire2 = std::make_unique<dstest::ScriptedDirectoryServer>(ScriptedEndpoint::testAddress(2));
    server1 = std::make_unique<authtest::LoginServer>(*wire1, u"CN=DS1.O=Org", 0x101, authtest::oracleKey(512, 65537));
    server2 = std::make_unique<authtest::LoginServer>(*wire2, u"CN=DS2.O=Org", 0x201, authtest::oracleKey(760, 65537));
    server1->addUser(kUser, kUserEntry, kHashId, kPassword, userKey_);
    server1->referUser(kFarUser, kFarUserEntry, wire2->address());
    server2->addUser(kFarUser, kFarUserEntry, 0x00010203, kPassword, userKey_);
}

void ExchangeTest::openContext() {
    ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    ASSERT_EQ(NWInitUnicodeTables(1, 437), NW_SUCCESS);
    // Set right after the load, so TearDown frees the tables even if creating the context then
    // fails.
    tablesLoaded_ = true;
    context_ = NWDSCreateContext();
    ASSERT_NE(context_, NWDS_CONTEXT_FAILED);
}

// Stores a built record at offset 0 directly, with no password exchange.
void ExchangeTest::logIn(const std::u16string& name) {
    auto record = loginrecord::buildLoginRecord(name, loginrecord::Parts{});
    ASSERT_EQ(NWWRITETOTDS(LOGIN_RECORD_TAG, static_cast<uint16>(record.size()), 0, record.data()), NW_SUCCESS);
}

void ExchangeTest::TearDown() {
    // The context is released before the tables, and both while the station is still up.
    if (context_ != NWDS_CONTEXT_FAILED) NWDSFREECONTEXT(context_);
    context_ = NWDS_CONTEXT_FAILED;
    if (tablesLoaded_) NWFREEUNICODETABLES();
    tablesLoaded_ = false;
    MachineTest::TearDown();
    server1.reset();
    server2.reset();
    wire1.reset();
    wire2.reset();
}

int16 ExchangeTest::verify(const std::string& password, const char* name) {
    // Typed holds a terminated copy of its own, so upper-casing in place does not reach the
    // caller's string.
    Typed typed(password);
    return NWDSVerifyObjectPassword(context_, 0, name, typed.data());
}

int16 ExchangeTest::change(const std::string& oldPassword, const std::string& newPassword, const char* name) {
    Typed typedOld(oldPassword), typedNew(newPassword);
    return NWDSChangeObjectPassword(context_, 0, name, typedOld.data(), typedNew.data());
}

}  // namespace exchangetest
