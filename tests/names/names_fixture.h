// A workstation with the name layer's stand-ins reset, contexts made to order and freed at the end,
// and Unicode names written as plain ASCII in the tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "names/doubles.h"
#include "platform/far_heap.h"
#include "support/machine_fixture.h"

namespace names {

// A zero-terminated Unicode copy of an ASCII (or Latin-1) text.
struct Uni {
    explicit Uni(std::string_view text) {
        for (unsigned char c : text) chars.push_back(c);
        chars.push_back(0);
    }
    const unicode* p() const { return chars.data(); }
    unicode* p() { return chars.data(); }
    std::vector<unicode> chars;
};

inline std::string ascii(const unicode* s) {
    std::string out;
    for (; *s != 0; ++s) out.push_back(*s < 0x100 ? static_cast<char>(*s) : '?');
    return out;
}

struct Result {
    int16 code;
    std::string text;  // meaningful when code is 0
};

class NamesTest : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        namesdouble::reset();
        INITTOKENS();
    }
    void TearDown() override {
        for (NWDSContextHandle h : contexts_) NWDSFREECONTEXT(h);
        MachineTest::TearDown();
    }

    // A context whose name context is set through the Unicode form, then given these flags.
    NWDSContextHandle context(std::string_view nameContext, uint32 flags = CTX_FLAGS_DEFAULT) {
        const NWDSContextHandle h = NWDSCreateContext();
        EXPECT_NE(h, NWDS_CONTEXT_FAILED);
        contexts_.push_back(h);
        const uint32 unicodeStrings = CTX_FLAGS_DEFAULT & ~CTX_FLAG_LOCAL_STRINGS;
        EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &unicodeStrings), 0);
        const Uni text(nameContext);
        EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, text.p()), 0) << nameContext;
        EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &flags), 0);
        return h;
    }
    void forget(NWDSContextHandle h) { std::erase(contexts_, h); }

    static Result canonical(NWDSContextHandle h, std::string_view name) {
        std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1, 0xAAAA);
        const int16 code = CANONICALIZEUNICODENAME(h, Uni(name).p(), out.data());
        return {code, code == 0 ? ascii(out.data()) : std::string()};
    }
    static Result abbreviated(NWDSContextHandle h, std::string_view name) {
        std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1, 0xAAAA);
        const int16 code = ABBREVIATEUNICODENAME(h, Uni(name).p(), out.data());
        return {code, code == 0 ? ascii(out.data()) : std::string()};
    }

    std::vector<NWDSContextHandle> contexts_;
};

}  // namespace names
