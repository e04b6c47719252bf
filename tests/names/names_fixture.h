// A workstation with the rule tables the build made for country 1 and code page 437 loaded, contexts
// made to order and freed at the end, and Unicode names written as plain ASCII in the tests. With no
// requester installed, the default name context is the root.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "ds_locale.h"
#include "names/strict_tables.h"
#include "platform/far_heap.h"
#include "platform/dos/process.h"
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
        loadBuiltTables();
        INITTOKENS();
    }
    void TearDown() override {
        for (NWDSContextHandle h : contexts_) NWDSFREECONTEXT(h);
        unloadTables();
        if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
        MachineTest::TearDown();
    }

    // A workstation from a profile; starting it puts the locale state back, so the tables load again.
    void station(std::string_view profileText) {
        startStation(profileText);
        tablesLoaded_ = false;
        loadBuiltTables();
    }
    void loadBuiltTables() {
        useBuiltRuleTables();
        ASSERT_EQ(NWInitUnicodeTables(1, 437), 0);
        tablesLoaded_ = true;
    }
    // The test's own tables in place of the built ones (see strict_tables.h).
    void loadStrictTables() {
        unloadTables();
        std::string pattern = (std::filesystem::temp_directory_path() / "names_tables_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        writeStrictTables(scratch_);
        platform::testing::setProgramPath(scratch_ / "dspass");
        ASSERT_EQ(NWInitUnicodeTables(1, 437), 0);
        tablesLoaded_ = true;
    }
    void unloadTables() {
        if (tablesLoaded_) NWFREEUNICODETABLES();
        tablesLoaded_ = false;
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
    bool tablesLoaded_ = false;
    std::filesystem::path scratch_;
};

}  // namespace names
