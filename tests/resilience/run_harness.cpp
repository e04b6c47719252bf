// resilience_run: the long forms of the resilience harnesses, with their figures.
//   resilience_run loss  [--changes N] [--drop RATE] [--seed S]
//   resilience_run crash [--rounds N] [--seed S] [--drop RATE]
//   resilience_run load  [--seconds S] [--stations N] [--guessers N] [--change-every N]
// Ends with status 0 when every check held, 1 when one did not (each is named), 2 on bad usage.
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "harness/crash.h"
#include "harness/load.h"
#include "harness/loss.h"

namespace {

using namespace resilience;

constexpr int kUsage = 2;

int usage() {
    std::fputs("usage: resilience_run loss  [--changes N] [--drop RATE] [--seed S]\n"
               "       resilience_run crash [--rounds N] [--seed S] [--drop RATE]\n"
               "       resilience_run load  [--seconds S] [--stations N] [--guessers N] [--change-every N]\n",
               stderr);
    return kUsage;
}

template <typename Number>
bool number(std::string_view text, Number& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads "--name value" pairs into the setters; false on an unknown name or a bad value.
bool options(int argc, char** argv, const std::map<std::string_view, std::function<bool(std::string_view)>>& setters) {
    for (int i = 2; i < argc; i += 2) {
        auto it = setters.find(argv[i]);
        if (it == setters.end() || i + 1 >= argc || !it->second(argv[i + 1])) return false;
    }
    return true;
}

int finish(const std::string& text, bool sound) {
    std::fputs(text.c_str(), stdout);
    return sound ? 0 : 1;
}

int loss(int argc, char** argv) {
    LossSettings s;
    if (!options(argc, argv,
                 {{"--changes", [&](std::string_view v) { return number(v, s.changes) && s.changes > 0; }},
                  {"--drop", [&](std::string_view v) { return number(v, s.drop) && s.drop >= 0 && s.drop < 1; }},
                  {"--seed", [&](std::string_view v) { return number(v, s.seed); }}}))
        return usage();
    LossReport lossy = runLoss(s);
    TotalLossReport both = runTotalLoss(true), replies = runTotalLoss(false);
    return finish(describe(lossy) + describe(both) + describe(replies),
                  lossy.findings.sound() && both.findings.sound() && replies.findings.sound());
}

int crash(int argc, char** argv) {
    CrashSettings s;
    if (!options(argc, argv,
                 {{"--rounds", [&](std::string_view v) { return number(v, s.rounds) && s.rounds > 0; }},
                  {"--drop", [&](std::string_view v) { return number(v, s.drop) && s.drop >= 0 && s.drop < 1; }},
                  {"--seed", [&](std::string_view v) { return number(v, s.seed); }}}))
        return usage();
    CrashReport report = runCrashes(s);
    return finish(describe(report), report.findings.sound() && report.rounds == s.rounds);
}

int load(int argc, char** argv) {
    LoadSettings s;
    if (!options(argc, argv,
                 {{"--seconds", [&](std::string_view v) { return number(v, s.seconds) && s.seconds > 0 && s.seconds <= 3600; }},
                  {"--stations", [&](std::string_view v) { return number(v, s.stations) && s.stations > 0 && s.stations <= 1024; }},
                  {"--guessers", [&](std::string_view v) { return number(v, s.guessers) && s.guessers <= 64; }},
                  {"--change-every", [&](std::string_view v) { return number(v, s.changeEvery) && s.changeEvery > 0; }}}))
        return usage();
    LoadReport report = runLoad(s);
    return finish(describe(report), report.findings.sound());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string_view what = argv[1];
    if (what == "loss") return loss(argc, argv);
    if (what == "crash") return crash(argc, argv);
    if (what == "load") return load(argc, argv);
    return usage();
}
