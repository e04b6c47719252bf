// A resident requester whose every answer the test gives, and which records every call it gets, so that
// the register-level contract of each client call can be checked exactly.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "dstypes.h"
#include "platform/interrupts.h"

namespace dstest {

class ScriptedRequester {
public:
    struct Options {
        bool vlm = true;
        bool shell = false;
        bool probeAnswers = true;
    };
    struct Call {
        uint16 module;    // VLM calls
        uint16 function;  // VLM function, or the AX of a shell call
        NWRegisterBlock regs;
    };
    using Answer = std::function<void(NWRegisterBlock& regs)>;

    ScriptedRequester();
    explicit ScriptedRequester(Options options);

    // Answers for a VLM module's function; a call nobody scripted gets AX = kUnscripted.
    void answerVlm(uint16 module, uint16 function, Answer answer);
    // Answers for a shell service by AH (and AL when exact); unscripted services pass on to DOS.
    void answerShell(uint8 ah, Answer answer);
    void answerShellExact(uint16 ax, Answer answer);

    const std::vector<Call>& vlmCalls() const { return vlmCalls_; }
    const std::vector<Call>& shellCalls() const { return shellCalls_; }
    void clearCalls() {
        vlmCalls_.clear();
        shellCalls_.clear();
    }

    static constexpr uint16 kUnscripted = 0x88EE;

private:
    Options options_;
    std::map<std::pair<uint16, uint16>, Answer> vlm_;
    std::map<uint16, Answer> shellByAh_, shellByAx_;
    std::vector<Call> vlmCalls_, shellCalls_;
    platform::FarEntry entry_;
    platform::InterruptHook multiplex_, dos_;
};

}  // namespace dstest
