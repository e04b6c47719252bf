// The end-to-end tests' network: real dsserver processes on loopback ports of their own, each with its
// own store in a temporary folder (FS1 holding O=Org, FS2 holding OU=Sales.O=Org), and the test kit's
// independent workstation to look into them afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/directory_client.h"
#include "kit/server_process.h"

namespace e2e {

inline constexpr const char* kAdmin = "CN=Admin.O=Org";
inline constexpr const char* kAdminPassword = "secret";
inline constexpr const char* kKim = "CN=Kim.OU=Sales.O=Org";
inline constexpr const char* kKimPassword = "sales1";

// The trace of a run up to the first prompt, as it stands on the screen.
inline constexpr const char* kTraceToFirstPrompt =
    "NWCallsInit() = 0000\n"
    "\n"
    "NWLsetl.. OK\n"
    "Country ID = 001, Code Page = 0437\n"
    "NWInitUnicodeTables() = 0000\n"
    "NWDSCreateContext() = 0000\n"
    "\n"
    "Original Password: ";
// What the Enter after the original password brings.
inline constexpr const char* kAttempting = "\nAttempting Change User password... \n";
inline constexpr const char* kNewPrompt = "\nNew Password: ";

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The audit of password changes and refusals of every store, one line each.
    std::string audit() const;
    // The user's private key blob as finish login opens it under this password; empty when the
    // password does not open it.
    serverkit::Bytes privateKeyUnder(const std::string& user, const std::string& password) const;
    std::int32_t verify(const std::string& user, const std::string& password) const;

    std::unique_ptr<serverkit::ServerNetwork> network_;
    serverkit::Endpoint fs1_, fs2_;
};

// The completion code as the command prints it.
std::string hex4(int code);

}  // namespace e2e
