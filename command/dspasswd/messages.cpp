/*
 * Turns a completion code into one line on standard error and the exit status that goes with it.
 * The usual way in is refuse: it first lets refusedByWorkstation explain the code, then looks it
 * up through refusalOf in two constant tables and adds the code in hexadecimal. For the password
 * change itself refuseChange stands in front of refuse, because silence from the server means
 * something else there. The lines share one prefix, held in program, which speakAs replaces, so
 * speakAs has to run before the first message that should carry another name.
 */
#include "command/dspasswd/messages.h"

#include <array>

#include "command/dspasswd/quality.h"
#include "command/workstation_notice.h"
#include "dsclient.h"

namespace dspasswd {
namespace {

// The requester's code when the server did not answer its retransmissions: the NCP code FFh.
constexpr int16 kNoAnswer = static_cast<int16>(static_cast<uint16>(NWE_NCP_BASE) | 0xFF);

// A code whose sentence is complete in itself: refusalOf hands it out with withDescription false,
// so the code's own description is not added.
struct Meaning {
    int16 code;
    Status status;
    std::string_view reason;
};

constexpr std::string_view kChallengeLapsed =
    "The directory server's login challenge lapsed before the answer came; please try again";
// Shared by several challenge codes, since the user can do the same about each of them; the code
// at the end of the line still tells them apart.
constexpr std::string_view kChallengeRefused =
    "The directory server did not accept this login exchange; please try again";

// Searched from the top before kFamilies, and the first row with the code wins, so a second row
// for a code already here would never be reached. The row also decides the exit status:
// DSE_NO_LOGIN_RECORD ends with refused (1), DSS_NO_CHALLENGE with failed (5).
constexpr std::array kMeanings = {
    Meaning{DSS_FAILED_PROOF, Status::refused, "The current password is not correct"},
    Meaning{DSS_ACCOUNT_LOCKED, Status::refused,
            "The account is locked after too many wrong passwords; it opens again after a while, or an "
            "administrator can open it"},
    Meaning{DSS_ACCOUNT_DISABLED, Status::refused, "An administrator has disabled the account"},
    Meaning{DSS_PASSWORD_TOO_SHORT, Status::refused, "The new password is shorter than the directory allows"},
    Meaning{DSS_PASSWORD_REUSED, Status::refused,
            "The new password was used before; the directory wants one that was not used recently"},
    Meaning{DSS_NOT_A_USER, Status::refused, "That entry has no password to change: it is not a user"},
    Meaning{DSS_KEY_MISMATCH, Status::failed, "The directory did not accept the re-encrypted private key"},
    Meaning{DSS_BAD_KEY_BLOB, Status::failed, "The directory did not accept the re-encrypted private key"},
    Meaning{DSS_STORE_FAILURE, Status::failed, "The directory server could not store the change"},
    Meaning{DSS_NO_CHALLENGE, Status::failed, kChallengeRefused},
    Meaning{DSS_CHALLENGE_USED, Status::failed, kChallengeRefused},
    Meaning{DSS_CHALLENGE_EXPIRED, Status::failed, kChallengeLapsed},
    Meaning{DSS_CHALLENGE_OTHER_ENTRY, Status::failed, kChallengeRefused},
    Meaning{DSS_CHALLENGE_MISMATCH, Status::failed, kChallengeRefused},
    Meaning{DSE_NO_LOGIN_RECORD, Status::refused,
            "Nobody is logged in to the directory at this workstation; log in first, or name the entry with "
            "--user"},
    Meaning{DSE_NO_SUCH_OBJECT, Status::refused, "The directory has no entry of that name"},
    Meaning{NWE_REQUESTER_NOT_LOADED, Status::unreachable,
            "No requester is loaded at this workstation (neither the shell nor the VLM requester), so no "
            "directory server can be reached"},
    Meaning{NWE_SHELL_CONN_NOT_IN_USE, Status::unreachable, "The shell has no connection in use to a directory server"},
    Meaning{NWE_NO_DS_CONNECTION, Status::unreachable, "This workstation has no connection to a directory server"},
    Meaning{kNoAnswer, Status::unreachable, "No directory server answered"},
    Meaning{DSE_NO_CONNECTABLE_SERVER, Status::unreachable, "No server that holds the entry could be reached"},
    Meaning{DSE_NO_MEMORY, Status::failed, "This workstation ran out of memory"},
    Meaning{DSE_AUTH_NO_MEMORY, Status::failed, "This workstation ran out of memory"},
    Meaning{DSE_CONTEXT_CREATION, Status::failed, "No directory context could be created"},
};

// Codes whose own description names the fault well enough, with the sentence they open with.
struct Family {
    int16 code;
    Status status;
    // A colon and the code's description follow this, so it has to read well as the first half of
    // a line.
    std::string_view opening;
};

// RULE_NO_MAPPING is refused while the other rule table rows are failed: it concerns the
// characters the user gave, which can be changed, and not the tables at this workstation.
constexpr std::array kFamilies = {
    Family{DSE_NAME_TEXT_EXPECTED, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_TYPELESS_AFTER_TYPED, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_TYPED_AFTER_TYPELESS, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_DOTS_BOTH_ENDS, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_RDN_DELIMITER, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_TOO_MANY_DOTS, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_TYPE_UNKNOWN, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_COUNTRY_TOO_LONG, Status::refused, "That is not a valid directory name"},
    Family{DSE_NAME_DUPLICATE_TYPE, Status::refused, "That is not a valid directory name"},
    Family{DSE_DN_TOO_LONG, Status::refused, "That is not a valid directory name"},
    Family{TABLES_LOADED_OTHER_LOCALE, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_FILE_NOT_FOUND, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_FILE_TOO_MANY_OPEN, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_FILE_ACCESS_DENIED, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_TABLE_NO_MEMORY, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_TABLE_INVALID_HANDLE, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_TABLE_WRONG_KIND, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_FILE_CORRUPT, Status::failed, "The Unicode rule tables could not be loaded"},
    Family{RULE_NO_MAPPING, Status::refused, "A character of the name or password has no Unicode form"},
    Family{RULE_FILE_OPEN_FAILED, Status::failed, "The Unicode rule tables could not be loaded"},
};

// What every refusal opens with: the name of the command that writes it.
std::string_view program = "dspasswd: ";

}  // namespace

// Writes nothing and has an answer for every code: one that is in neither table gets status failed
// and a general sentence, with the code's description to say more.
Refusal refusalOf(int16 code) {
    for (const auto& m : kMeanings)
        if (m.code == code) return Refusal{m.status, m.reason, false};
    for (const auto& f : kFamilies)
        if (f.code == code) return Refusal{f.status, f.opening, true};
    return Refusal{Status::failed, "The directory call failed", true};
}

// The detail goes straight after the reason, so it has to bring its own separator, as the hints
// that start with "; " do. When the reason comes from kFamilies, the description follows the
// detail.
Status refuse(int16 code, std::string_view detail) {
    Status byWorkstation = Status::failed;
    // On true the line has already been written by refuseAs, so returning here keeps the refusal
    // to one line. The detail is not part of that line.
    if (refusedByWorkstation(code, byWorkstation)) return byWorkstation;
    const Refusal r = refusalOf(code);
    Text line(program);
    line << r.reason << detail;
    if (r.withDescription) line << ": " << NWDescribeCompletionCode(code);
    line << " (code ";
    // The cast keeps a negative code to its 16 bits: -601 becomes 64935, which is FDA7.
    line.hex4(static_cast<uint16>(code)) << ").\n";
    complain(line);
    return r.status;
}

// Looks nothing up and does not ask the workstation, which lets refusedByWorkstation call it
// without coming back to itself. No description is added, so the reason must be whole.
Status refuseAs(Status status, const Text& reason, int16 code) {
    Text line(program);
    line << reason.view() << " (code ";
    line.hex4(static_cast<uint16>(code)) << ").\n";
    complain(line);
    return status;
}

// No requester because DSPASS_STATION names no workstation (unreachable, as without a requester) or
// another program holds it (this workstation cannot do it now); nobody logged in because the state
// file holding the login cannot be used.
bool refusedByWorkstation(int16 code, Status& status) {
    // For any other code the workstation is not asked, nothing is written and status stays as the
    // caller set it.
    if (code != NWE_REQUESTER_NOT_LOADED && code != DSE_NO_LOGIN_RECORD) return false;
    const dspass::WorkstationNotice notice = dspass::workstationNotice();
    const bool noRequester = code == NWE_REQUESTER_NOT_LOADED;
    // A notice counts only beside the code it explains. With DSE_NO_LOGIN_RECORD and the notice
    // inUse, for example, the result is false, nothing is written, and refuse goes on to its own
    // tables.
    switch (notice.kind) {
        case dspass::Notice::noStation:
            if (!noRequester) return false;
            status = refuseAs(Status::unreachable, Text("No requester is loaded: ") << notice.text(), code);
            return true;
        case dspass::Notice::inUse:
            if (!noRequester) return false;
            status = refuseAs(Status::failed, Text(notice.text()), code);
            return true;
        case dspass::Notice::stateRefused:
            if (noRequester) return false;
            status = refuseAs(Status::failed, Text(notice.text()), code);
            return true;
        case dspass::Notice::none: break;
    }
    return false;
}

Status refuseChange(int16 code) {
    // Through refuse this code would end as unreachable (3), which does not tell the user that the
    // password may already be the new one; here it ends as unknownOutcome (6). Other codes are
    // refused in the ordinary way, without a detail.
    if (code != kNoAnswer) return refuse(code);
    Text line(program);
    line << "No answer to the change; it may have been made: check with dspasswd --check (code ";
    line.hex4(static_cast<uint16>(code)) << ").\n";
    complain(line);
    return Status::unknownOutcome;
}

void complainThat(std::string_view sentence) { complain(Text(program) << sentence << '\n'); }

// Keeps the view and not a copy of its characters, so the string must outlive every later message.
// It has to end in its own colon and space, since the sentence is put directly after it.
void speakAs(std::string_view programWithColon) { program = programWithColon; }

// The exit statuses are written out by hand here and have to be kept in step with Status, as the
// usage lines have to be with kUsage.
constexpr char kHelpText[] =
    "dspasswd changes the directory password of the user logged in at this workstation, or of\n"
    "the entry named with --user. It asks for the current password, has the directory verify it,\n"
    "asks for the new one twice and has the directory store it. Passwords are typed without echo;\n"
    "the letters a to z count the same in either case.\n"
    "\n"
    "Usage: dspasswd [--user NAME] [--check] [--stdin]\n"
    "       dspasswd --help | --version\n"
    "\n"
    "  --user NAME  change (or check) the password of the entry NAME, completed against the\n"
    "               workstation's name context; its current password is still asked for\n"
    "  --check      only verify the current password; nothing is changed\n"
    "  --stdin      read the current and the new password (with --check: the current one) as\n"
    "               lines from standard input, without prompts; a line ends with a line feed,\n"
    "               or a carriage return and line feed, which are not part of the password\n"
    "  --help       show this text\n"
    "  --version    show the version and how new passwords are rated\n"
    "\n"
    "Exit status: 0 changed (or verified with --check), 1 refused by the directory, 2 bad usage,\n"
    "3 no directory server could be reached, 4 the passwords were not given in a usable form,\n"
    "5 this workstation could not do it, 6 no answer to the change (it may have been made),\n"
    "130 Ctrl-C, 131 Ctrl-\\. Nothing is sent after a refusal or Ctrl-C. Ctrl-Z stops the program\n"
    "until the shell continues it; dspasswd(1) lists every key.\n";

// The extern declaration in messages.h gives this constant external linkage; without it a const at
// namespace scope would be private to this file.
const std::string_view kHelp = kHelpText;

// The rating text ends its own lines. With libpwquality built in, describeRating loads the
// settings and looks for the dictionary, so one build can answer differently on two machines.
Text versionText() {
    Text t;
    t << "dspasswd " << DSPASSWD_VERSION << "\n";
    describeRating(t);
    return t;
}

}  // namespace dspasswd
