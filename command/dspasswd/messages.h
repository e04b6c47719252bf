// What dspasswd tells its user: the exit statuses, every refusal as a sentence that names its reason
// with the code beside it, and the usage, help and version texts.
#pragma once

#include <string_view>

#include "command/dspasswd/text.h"
#include "dstypes.h"

namespace dspasswd {

enum class Status : int {
    done = 0,          // the password was changed, or with --check verified
    refused = 1,       // the directory, or the login state of this workstation, said no
    usage = 2,         // a bad option or argument: nothing was asked or sent
    unreachable = 3,   // no requester, no connection, or no server answered
    notSent = 4,       // the passwords were not given in a usable form: nothing was sent after them
    failed = 5,        // this workstation could not do it (rule tables, memory, a reply that made no sense)
    unknownOutcome = 6,  // the change got no answer: it may have been made
    interrupted = 130,   // Ctrl-C: nothing was sent after it
    quit = 131           // Ctrl-backslash: the same
};

struct Refusal {
    Status status;
    std::string_view reason;  // a sentence without its full stop
    bool withDescription;     // the code's own description follows the reason
};

// What a completion code of the client means to the user, and the status it ends with.
Refusal refusalOf(int16 code);

// Writes "dspasswd: <reason><detail> (code XXXX)." on standard error and gives the status to end with.
Status refuse(int16 code, std::string_view detail = {});

// The same with a reason of the caller's and the status it gives.
Status refuseAs(Status status, const Text& reason, int16 code);

// What the workstation says of itself, when it explains the code: the reason a refusal names instead
// of the code's own, and the status it ends with. Nothing when the workstation says nothing to the point.
bool refusedByWorkstation(int16 code, Status& status);

// The same for the change itself, whose one unknown outcome is its own: no answer to the change (the
// server took it and was not heard from again, or never got it) may mean it was made.
Status refuseChange(int16 code);

// Writes "dspasswd: <sentence>" and a line feed on standard error.
void complainThat(std::string_view sentence);

// The command that the refusals name instead of dspasswd, as "dslogin: " (a constant string).
void speakAs(std::string_view programWithColon);

// The usage lines, on standard error after a bad argument or on standard output with --help.
inline constexpr std::string_view kUsage =
    "Usage: dspasswd [--user NAME] [--check] [--stdin]\n"
    "       dspasswd --help | --version\n";

extern const std::string_view kHelp;
Text versionText();

}  // namespace dspasswd
