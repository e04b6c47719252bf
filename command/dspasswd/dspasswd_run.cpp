// The steps of a run. Each answers with the status to end with, Status::done to go on; nothing is sent
// after a step that did not end in done, and every password is wiped when the run goes.
#include "command/dspasswd/dspasswd_run.h"

#include <algorithm>

#include "command/console.h"
#include "command/dspasswd/arguments.h"
#include "command/dspasswd/directory_session.h"
#include "command/dspasswd/quality.h"
#include "command/dspasswd/standard_input.h"
#include "command/dspasswd/terminal.h"

namespace dspasswd {
namespace {

// A round is used up by a weak password as well as by a mismatch, not just by the latter.
constexpr int kTries = 3;
constexpr std::string_view kNobody = "[Public]";

// What the steps of one run share. The options are held by reference and must outlive it. Members
// go in reverse order, so the passwords are destroyed before the directory session is closed. The
// warned password means something only once haveWarned is set.
struct Run {
    explicit Run(const Options& o) : options(o) {}
    const Options& options;
    DirectorySession directory;
    std::array<char, kNameBufferSize> name{};
    Password current, fresh, retyped, warned;
    bool haveWarned = false;

    bool checkOnly() const { return options.action == Action::check; }
};

// The caller's options hold a finished sentence, to which the culprit is added in parentheses when
// there is one. Nothing has been opened at this point.
Status usageError(const Options& o) {
    Text t("dspasswd: ");
    t << o.problem;
    if (!o.culprit.empty()) t << " (" << o.culprit << ")";
    t << '\n' << kUsage << "Try 'dspasswd --help' for more.\n";
    complain(t);
    return Status::usage;
}

constexpr std::string_view kOutputFailed = "Standard output could not be written; nothing was sent.";

// What is shown before anything is sent must be seen: the run ends when it cannot be.
Status shown(const Text& text, std::string_view failure = kOutputFailed) {
    if (say(text)) return Status::done;
    complainThat(failure);
    return Status::failed;
}

// The outcome is decided once the directory has answered; a reader of standard output that has gone
// (| head -c 5) changes nothing of it.
Status reported(const Text& text) {
    say(text);
    return Status::done;
}

Status interruptedByCtrlC() {
    complainThat("Interrupted by Ctrl-C; nothing more was sent.");
    return Status::interrupted;
}

Status quitByCtrlBackslash() {
    complainThat("Quit by Ctrl-\\; nothing more was sent.");
    return Status::quit;
}

// Gives the outcome of a typed password its message and status, so that the prompts can all be
// handled in the same way: anything but done ends the run.
Status entered(Entry e) {
    switch (e) {
        case Entry::entered: return Status::done;
        case Entry::interrupted: return interruptedByCtrlC();
        case Entry::quit: return quitByCtrlBackslash();
        case Entry::tooLong:
            complainThat("A password holds at most 127 characters; nothing was sent.");
            return Status::notSent;
        case Entry::inputEnded:
            complainThat("The input ended before Enter; nothing was sent.");
            return Status::notSent;
        case Entry::outputFailed:
            complainThat(kOutputFailed);
            return Status::failed;
    }
    return Status::failed;
}

Status chooseEntry(Run& run) {
    if (run.options.user != nullptr) {
        const std::string_view user = run.options.user;
        // The name buffer is zeroed and one longer than the 256 bytes copied at most, which leaves
        // the terminator in place. parseArguments has already refused longer names, so the limit
        // cuts nothing off.
        std::copy_n(user.begin(), std::min(user.size(), kMostNameBytes), run.name.begin());
        return Status::done;
    }
    // Without --user, the entry is whoever is logged in at the workstation.
    const int16 code = run.directory.whoAmI(run.name);
    if (code != 0) return refuse(code);
    // Who-am-I answers a workstation without a login with the name of no one.
    if (std::string_view(run.name.data()) == kNobody) return refuse(DSE_NO_LOGIN_RECORD);
    return Status::done;
}

// Shown before any password is asked for, so the user can still stop with Ctrl-C when it is the
// wrong entry.
Status announce(Run& run) {
    Text t(run.checkOnly() ? "Checking" : "Changing");
    t << " the password of " << run.name.data() << '\n';
    return shown(t);
}

// A --user name the directory does not have may be a full name read as relative: the refusal says so.
Status refuseForEntry(const Run& run, int16 code) {
    Text hint;
    // The hint is sought only for a name from --user; one that came from who-am-I was not typed,
    // so there is no spelling to correct.
    if (code == DSE_NO_SUCH_OBJECT && run.options.user != nullptr &&
        run.directory.doubledContextHint(run.name.data(), hint))
        return refuse(code, hint.view());
    return refuse(code);
}

Status verifyCurrent(Run& run) {
    // The call upper-cases a to z in run.current itself, so storeNewPassword later passes on that
    // form and not what was typed.
    const int16 code = run.directory.verify(run.name.data(), run.current);
    return code == 0 ? Status::done : refuseForEntry(run, code);
}

Status reportVerified() { return reported(Text("The password is correct.\n")); }

// A weak password is shown with libpwquality's reason; typed once more it is kept, as passwd lets the
// user insist. The server's own rules decide either way.
bool acceptedAfterRating(Run& run) {
    // Typing the warned password again is the way to insist, so it skips the rating. Only the
    // latest warning counts: after weak A and then weak B, typing A brings a new warning.
    if (run.haveWarned && run.warned.sameForDirectory(run.fresh)) return true;
    Text reason;
    if (rateNewPassword(run.fresh, run.current, run.name.data(), reason)) return true;
    complain(Text("BAD PASSWORD: ") << reason.view() << "\nChoose another, or type the same one again to keep it.\n");
    // A copy is needed because the next round reads its answer into run.fresh.
    run.warned.copyFrom(run.fresh);
    run.haveWarned = true;
    return false;
}

// Each round asks for a new password, rates it and has it retyped. Insisting costs a round: a weak
// password in the first, the same again in the second, and then the retyping settles it with one
// round unused.
Status chooseNewPassword(Run& run) {
    for (int round = 0; round < kTries; ++round) {
        if (Status s = entered(enterPassword("New password: ", run.fresh)); s != Status::done) return s;
        // A password that was only warned about is not retyped; the next round asks for a new one
        // straight away.
        if (!acceptedAfterRating(run)) continue;
        if (Status s = entered(enterPassword("Retype new password: ", run.retyped)); s != Status::done) return s;
        // The same comparison as for insisting on a weak password, so both places agree on what
        // counts as the same.
        if (run.retyped.sameForDirectory(run.fresh)) return Status::done;
        complain(Text("Sorry, the passwords do not match.\n"));
    }
    complainThat("No new password was settled in three tries; the password was not changed.");
    return Status::notSent;
}

Status storeNewPassword(Run& run) {
    const int16 code = run.directory.change(run.name.data(), run.current, run.fresh);
    return code == 0 ? reported(Text("Password changed.\n")) : refuseChange(code);
}

Status interactively(Run& run) {
    if (Status s = entered(enterPassword("Current password: ", run.current)); s != Status::done) return s;
    // The current password is proved before a new one is asked for, so a wrong one is reported at
    // once and not after all the typing.
    if (Status s = verifyCurrent(run); s != Status::done) return s;
    if (run.checkOnly()) return reportVerified();
    if (Status s = chooseNewPassword(run); s != Status::done) return s;
    return storeNewPassword(run);
}

// Gives the outcome of reading standard input its message and status. The outcomes that return
// inside the switch write their own message; the others add to the text begun here and share the
// ending below.
Status linesRead(const Run& run, LinesRead read) {
    Text t("dspasswd: ");
    switch (read.outcome) {
        case Lines::read: return Status::done;
        case Lines::interrupted: return interruptedByCtrlC();
        case Lines::quit: return quitByCtrlBackslash();
        case Lines::tooFew:
            if (run.checkOnly()) t << "--stdin with --check wants the current password on a line; the input is empty.";
            else t << "--stdin wants two lines, the current password and the new one; the input has "
                   << (read.line == 1 ? "none" : "one") << '.';
            break;
        case Lines::tooLong:
            t << "Line ";
            t.decimal(read.line) << " of the input is longer than 127 bytes, more than a password holds.";
            break;
        case Lines::zeroByte:
            t << "Line ";
            t.decimal(read.line) << " of the input holds a zero byte, which no password can.";
            break;
        case Lines::readFailed: t << "The input could not be read."; break;
    }
    complain(t << " Nothing was sent.\n");
    return Status::notSent;
}

// With standard input there is nobody to ask again, so a weak password brings a warning and the
// run goes on.
void warnIfWeak(Run& run) {
    Text reason;
    if (rateNewPassword(run.fresh, run.current, run.name.data(), reason)) return;
    complain(Text("dspasswd: BAD PASSWORD: ") << reason.view()
                                              << "; it is sent all the same, and the directory's own rules decide.\n");
}

Status fromStandardInput(Run& run) {
    // The order here is the order of the lines: current first, then new. With --check the list is
    // cut to one, so no second line is wanted and run.fresh stays unfilled.
    Password* wanted[] = {&run.current, &run.fresh};
    const LinesRead read = readPasswordLines(std::span<Password* const>(wanted, run.checkOnly() ? 1 : 2));
    if (Status s = linesRead(run, read); s != Status::done) return s;
    // Both lines have been read by now, but the new password is rated and sent only if the current
    // one proves correct.
    if (Status s = verifyCurrent(run); s != Status::done) return s;
    if (run.checkOnly()) return reportVerified();
    warnIfWeak(run);
    return storeNewPassword(run);
}

// The steps common to both ways of giving passwords: open the client, settle the entry, announce
// it. The entry must come after the opening, since who-am-I needs the context.
Status passwordRun(Run& run) {
    if (Status s = run.directory.open(); s != Status::done) return s;
    if (Status s = chooseEntry(run); s != Status::done) return s;
    if (Status s = announce(run); s != Status::done) return s;
    return run.options.fromStandardInput ? fromStandardInput(run) : interactively(run);
}

}  // namespace

Status runDspasswd(std::span<const char* const> arguments) {
    const Options options = parseArguments(arguments);
    switch (options.action) {
        case Action::help:
            // Help, version and usage errors end here, before a session exists, so they work at a
            // workstation without a requester.
            if (dspass::print(kHelp)) return Status::done;
            complainThat("Standard output could not be written.");
            return Status::failed;
        case Action::version: return shown(versionText(), "Standard output could not be written.");
        case Action::usageError: return usageError(options);
        case Action::change:
        case Action::check: break;
    }
    // The run refers to the options above, which live until this function returns.
    Run run(options);
    return passwordRun(run);
}

}  // namespace dspasswd
