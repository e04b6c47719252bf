// The client as dspasswd uses it: initialised, the locale and its rule tables loaded and a context made,
// all released when the session goes; and the three calls it is built on, who-am-I, verify and change.
#pragma once

#include <array>

#include "command/dspasswd/messages.h"
#include "command/dspasswd/password.h"
#include "dsclient.h"

namespace dspasswd {

inline constexpr std::size_t kNameBufferSize = 257;  // who-am-I writes up to 256 characters and a terminator

class DirectorySession {
public:
    DirectorySession() = default;
    ~DirectorySession();
    DirectorySession(const DirectorySession&) = delete;
    DirectorySession& operator=(const DirectorySession&) = delete;

    // Sets the client up; on failure it says why on standard error and gives the status to end with.
    Status open();

    // The name of the user logged in at this workstation, in the context's string form.
    int16 whoAmI(std::array<char, kNameBufferSize>& name);
    // Both upper-case a to z in the passwords' buffers, as the directory calls do.
    int16 verify(const char* name, Password& current);
    int16 change(const char* name, Password& current, Password& fresh);
    // Logs the entry in at this workstation (the password proved first), and out again.
    int16 login(const char* name, Password& password);
    int16 logout();

    // For an entry not found: the hint when completion doubled the name context (see name_hint.h).
    bool doubledContextHint(const char* typed, Text& hint) const;

private:
    LCONV locale_{};
    NWDSContextHandle context_ = NWDS_CONTEXT_FAILED;
    bool tablesLoaded_ = false;
};

}  // namespace dspasswd
