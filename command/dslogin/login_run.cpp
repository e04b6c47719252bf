// The steps of a login and of a logout. Each answers with the status to end with, Status::done to go on;
// the password is wiped when the run goes.
#include "command/dslogin/login_run.h"

#include <cstring>
#include <string_view>

#include "command/console.h"
#include "command/dslogin/name_entry.h"
#include "command/dspasswd/directory_session.h"
#include "command/dspasswd/standard_input.h"
#include "command/dspasswd/terminal.h"

namespace dslogin {
namespace {

using dspasswd::Entry;
using dspasswd::Password;
using dspasswd::Status;
using dspasswd::Text;

// The name that who-am-I gives for a workstation without a login; runDslogout compares against it
// to choose its closing message.
constexpr std::string_view kNobody = "[Public]";

constexpr std::string_view kLoginUsage =
    "Usage: dslogin [--stdin] [NAME]\n"
    "       dslogin --help | --version\n";
constexpr std::string_view kLogoutUsage =
    "Usage: dslogout\n"
    "       dslogout --help | --version\n";

constexpr std::string_view kLoginHelp =
    "dslogin logs a user in to the directory at this workstation: it asks for the password without\n"
    "echo, has the server that holds the entry prove it, and only then leaves the login where\n"
    "dspass and dspasswd find who is logged in. A refused password leaves the workstation as it was.\n"
    "\n"
    "Usage: dslogin [--stdin] [NAME]\n"
    "       dslogin --help | --version\n"
    "\n"
    "  NAME         the entry, completed against the workstation's name context (CN=Admin or Admin\n"
    "               under O=Org; .CN=Admin.O=Org is complete); asked for when not given\n"
    "  --stdin      read the password as one line from standard input, without a prompt (NAME is\n"
    "               then needed)\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 logged in, 1 refused by the directory, 2 bad usage, 3 no directory server could\n"
    "be reached, 4 the name or password was not given in a usable form, 5 this workstation could not\n"
    "do it, 130 Ctrl-C.\n";

constexpr std::string_view kLogoutHelp =
    "dslogout ends the directory login at this workstation: the login record goes, and dspass and\n"
    "dspasswd find nobody logged in until the next dslogin.\n"
    "\n"
    "Usage: dslogout\n"
    "       dslogout --help | --version\n"
    "\n"
    "Exit status: 0 logged out (or nobody was logged in), 3 no requester is loaded, 5 this workstation\n"
    "could not do it.\n";

// The parsed command line of dslogin. The name and the culprit point into the program's arguments
// and are not copied, so those must outlive this. An empty problem means the line can be used.
struct LoginOptions {
    const char* name = nullptr;
    bool fromStandardInput = false;
    std::string_view problem;  // a usage error, when not empty
    std::string_view culprit;
};

// Turns a failed write to standard output into the exit status for it, so that a run can end with
// its last message in one expression.
Status shown(const Text& text) { return dspasswd::say(text) ? Status::done : Status::failed; }

// The usage text goes out with the complaint, in a single message. The culprit is put in
// parentheses, and left out when the problem names no particular argument.
Status usageError(std::string_view program, std::string_view usage, std::string_view problem, std::string_view culprit) {
    Text t(program);
    t << ": " << problem;
    if (!culprit.empty()) t << " (" << culprit << ")";
    t << '\n' << usage << "Try '" << program << " --help' for more.\n";
    dspasswd::complain(t);
    return Status::usage;
}

// --help and --version win over everything else, as in dspasswd.
std::optional<Status> helpOrVersion(std::span<const char* const> arguments, std::string_view program,
                                    std::string_view help) {
    // The whole line is searched before anything is parsed, so a wrong option beside --help does
    // no harm. When both options are given, the one that comes first decides.
    for (const char* a : arguments) {
        if (std::string_view(a) == "--help") return dspass::print(help) ? Status::done : Status::failed;
        if (std::string_view(a) == "--version")
            return shown(Text(program) << " " << DSLOGIN_VERSION << "\n");
    }
    return std::nullopt;
}

LoginOptions parseLogin(std::span<const char* const> arguments) {
    LoginOptions o;
    // Records the first problem and hands back the options as they stand, so parsing stops there
    // and later mistakes are not reported.
    auto wrong = [&o](std::string_view problem, std::string_view culprit = {}) {
        o.problem = problem;
        o.culprit = culprit;
        return o;
    };
    for (const char* a : arguments) {
        const std::string_view arg = a;
        // This comparison has to come before the test for a leading dash, which would otherwise
        // turn --stdin away as unknown.
        if (arg == "--stdin") {
            if (o.fromStandardInput) return wrong("--stdin is given twice.");
            o.fromStandardInput = true;
        } else if (arg.starts_with("-")) {
            return wrong("There is no such option.", arg);
        } else if (o.name != nullptr) {
            // A second plain argument may well be a password typed out of habit, hence the wording
            // of the message.
            return wrong("dslogin takes one NAME; passwords are never given here.", arg);
        } else if (arg.size() > kMostNameBytes) {
            // A name of exactly 256 bytes passes, as NameBuffer has one more place for the
            // terminator.
            return wrong("The NAME is longer than 256 characters.");
        } else {
            o.name = a;
        }
    }
    // An empty argument has no dash and so was taken as the name above; it is told apart here from
    // no name at all, which leads to the prompt.
    if (o.name != nullptr && *o.name == '\0') return wrong("The NAME is empty.");
    // Standard input holds the password in this mode, so the name cannot be asked for there.
    if (o.fromStandardInput && o.name == nullptr) return wrong("--stdin needs the NAME of the entry.");
    return o;
}

// Gives the outcome of a typed entry its message and status. It serves the name and the password
// alike; the second argument just picks which length limit the message quotes.
Status entered(Entry e, std::string_view what) {
    switch (e) {
        case Entry::entered: return Status::done;
        case Entry::interrupted: dspasswd::complainThat("Interrupted by Ctrl-C; nothing was sent."); return Status::interrupted;
        case Entry::quit: dspasswd::complainThat("Quit by Ctrl-\\; nothing was sent."); return Status::quit;
        case Entry::tooLong:
            dspasswd::complainThat(what == "name" ? "A name holds at most 256 characters; nothing was sent."
                                                  : "A password holds at most 127 characters; nothing was sent.");
            return Status::notSent;
        case Entry::inputEnded: dspasswd::complainThat("The input ended before Enter; nothing was sent."); return Status::notSent;
        case Entry::outputFailed: return Status::failed;
    }
    // Reached only by a value outside the enumeration, since each listed outcome returns above.
    return Status::failed;
}

// Fills the password from the prompt or from one line of standard input. Except for done, no
// status returned here may be followed by a login attempt.
Status readPassword(const LoginOptions& o, Password& password) {
    if (!o.fromStandardInput) return entered(dspasswd::enterPassword("Password: ", password), "password");
    // The reader takes a list of passwords to fill, one for each line; a login wants a single
    // line.
    Password* wanted[] = {&password};
    const dspasswd::LinesRead read = dspasswd::readPasswordLines(wanted);
    switch (read.outcome) {
        case dspasswd::Lines::read: return Status::done;
        case dspasswd::Lines::interrupted: return entered(Entry::interrupted, "password");
        case dspasswd::Lines::quit: return entered(Entry::quit, "password");
        case dspasswd::Lines::tooFew: dspasswd::complainThat("--stdin wants the password on a line; the input is empty. Nothing was sent."); break;
        case dspasswd::Lines::tooLong: dspasswd::complainThat("The password line is longer than 127 bytes. Nothing was sent."); break;
        case dspasswd::Lines::zeroByte: dspasswd::complainThat("The password line holds a zero byte, which no password can. Nothing was sent."); break;
        case dspasswd::Lines::readFailed: dspasswd::complainThat("The input could not be read. Nothing was sent."); break;
    }
    return Status::notSent;
}

// A refused proof is a wrong password here: there is no "current" one.
Status refuseLogin(const dspasswd::DirectorySession& directory, const char* name, int16 code) {
    if (code == DSS_FAILED_PROOF) {
        Text t("The password is not correct (code ");
        // Codes are signed 16-bit values. The cast keeps the bit pattern, so that a negative one
        // shows as four hex digits: -1 would read FFFF.
        t.hex4(static_cast<uint16_t>(code)) << ").";
        dspasswd::complainThat(t.view());
        return Status::refused;
    }
    Text hint;
    // The hint is worth giving only when the entry was not found and completion doubled the
    // context; in other cases the plain refusal below is used.
    if (code == DSE_NO_SUCH_OBJECT && directory.doubledContextHint(name, hint)) return dspasswd::refuse(code, hint.view());
    return dspasswd::refuse(code);
}

}  // namespace

// Checks the arguments, opens the directory, settles the name, then the password, and only then
// tries the login. Each step returns at once with its own status when it fails, so no later step
// runs on half-made input.
Status runDslogin(std::span<const char* const> arguments) {
    dspasswd::speakAs("dslogin: ");
    if (auto s = helpOrVersion(arguments, "dslogin", kLoginHelp)) return *s;
    const LoginOptions options = parseLogin(arguments);
    if (!options.problem.empty()) return usageError("dslogin", kLoginUsage, options.problem, options.culprit);

    dspasswd::DirectorySession directory;
    // The client is set up before anything is asked, so nobody types a password at a workstation
    // where the setup fails.
    if (Status s = directory.open(); s != Status::done) return s;
    NameBuffer name{};
    if (options.name != nullptr) {
        // The buffer starts as zeros and has 257 places, so copying at most 256 bytes leaves a
        // terminator. parseLogin has refused longer names, hence nothing is cut off.
        std::strncpy(name.data(), options.name, kMostNameBytes);
    } else if (Status s = entered(enterName("Name: ", name), "name"); s != Status::done) {
        return s;
    } else if (name[0] == '\0') {
        // Enter alone at the prompt counts as a completed entry, so the empty name has to be
        // caught here, before the password is asked for.
        dspasswd::complainThat("No name was given; nothing was sent.");
        return Status::notSent;
    }
    Password password;
    if (Status s = readPassword(options, password); s != Status::done) return s;
    if (int16 code = directory.login(name.data(), password); code != 0) return refuseLogin(directory, name.data(), code);

    std::array<char, dspasswd::kNameBufferSize> who{};
    // The name is asked back from the directory and not taken from what was typed, so the message
    // shows who the workstation now counts as logged in.
    if (int16 code = directory.whoAmI(who); code != 0) return dspasswd::refuse(code);
    return shown(Text("Logged in as ") << who.data() << "\n");
}

Status runDslogout(std::span<const char* const> arguments) {
    dspasswd::speakAs("dslogout: ");
    if (auto s = helpOrVersion(arguments, "dslogout", kLogoutHelp)) return *s;
    if (!arguments.empty()) {
        const std::string_view a = arguments[0];
        // Only the first argument is named, and its leading dash decides whether it is called an
        // option.
        return usageError("dslogout", kLogoutUsage, a.starts_with("-") ? "There is no such option." : "dslogout takes no arguments.", a);
    }
    dspasswd::DirectorySession directory;
    if (Status s = directory.open(); s != Status::done) return s;
    std::array<char, dspasswd::kNameBufferSize> who{};
    // Must be asked before the logout, which ends the login this name comes from. A failed
    // who-am-I counts as nobody, so it does not keep the logout from being tried.
    const bool nobody = directory.whoAmI(who) != 0 || std::string_view(who.data()) == kNobody;
    // Called even when nobody seems logged in; its own code decides whether the run fails.
    if (int16 code = directory.logout(); code != 0) return dspasswd::refuse(code);
    if (nobody) return shown(Text("Nobody was logged in.\n"));
    return shown(Text("Logged out ") << who.data() << ".\n");
}

}  // namespace dslogin
