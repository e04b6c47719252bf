// Every allocation of the main name and context calls made to fail in turn: each failure gives the
// call's documented code and leaves nothing allocated.
#include <functional>

#include "names/names_fixture.h"

namespace names {
namespace {

class FailureSweep : public NamesTest {
protected:
    // Runs call with its nth allocation failing, for n = 1, 2, ... until it no longer reaches n.
    // call returns the code and undoes whatever a success left allocated.
    void sweep(const char* what, int16 failureCode, const std::function<int16()>& call) {
        for (std::uint64_t n = 1;; ++n) {
            const std::size_t live = platform::farHeapStats().liveBlocks;
            const std::uint64_t before = platform::farHeapStats().allocations;
            platform::farHeapFailAt(n);
            const int16 code = call();
            platform::farHeapFailAt(0);
            const bool reached = platform::farHeapStats().allocations - before >= n;
            EXPECT_EQ(platform::farHeapStats().liveBlocks, live) << what << ": allocation " << n;
            if (!reached) {
                EXPECT_EQ(code, 0) << what << " with no failing allocation";
                EXPECT_GT(n, 1u) << what << " allocates nothing";
                return;
            }
            EXPECT_EQ(code, failureCode) << what << ": allocation " << n << " failed";
        }
    }
};

TEST_F(FailureSweep, RdnList) {
    const Uni name("CN=A+OU=B+L=C.OU=Sales.O=Org");
    sweep("NDSCREATERDNLIST", DSE_NO_MEMORY, [&] {
        RdnList list{};
        const int16 code = NDSCREATERDNLIST(name.p(), &list);
        if (code != 0) {
            EXPECT_EQ(list.first, nullptr);
        }
        NDSFREERDNLIST(&list);
        return code;
    });
}

TEST_F(FailureSweep, CanonicalAndAbbreviatedNames) {
    const NWDSContextHandle h = context("OU=Sales.O=Org");
    std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1);
    for (const char* text : {"Bob.Eng", "Bob.", ".Bob.Eng.Org", "..", "CN=A+OU=B"}) {
        const Uni name(text);
        sweep(text, DSE_NO_MEMORY, [&] { return CANONICALIZEUNICODENAME(h, name.p(), out.data()); });
        sweep(text, DSE_NO_MEMORY, [&] { return GETCANONICALIZEDNAME(h, text, out.data()); });
    }
    const Uni canonicalName("CN=A.OU=Eng.O=Org");
    sweep("ABBREVIATEUNICODENAME", DSE_NO_MEMORY,
          [&] { return ABBREVIATEUNICODENAME(h, canonicalName.p(), out.data()); });
    sweep("REMOVETYPESWITHOUTABBREV", DSE_NO_MEMORY,
          [&] { return REMOVETYPESWITHOUTABBREV(h, canonicalName.p(), out.data()); });
    char local[NWDS_MAX_DN_CHARS + 1];
    sweep("GETABBREVIATEDANDTYPELESSNAME", DSE_NO_MEMORY,
          [&] { return GETABBREVIATEDANDTYPELESSNAME(h, 0x17, canonicalName.p(), local); });
}

TEST_F(FailureSweep, ContextCreationAndNameContext) {
    station("Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"OU=Sales.O=Org\"\n");
    sweep("NWDSCreateContext", DSE_CONTEXT_CREATION, [&] {
        const NWDSContextHandle h = NWDSCreateContext();
        if (h == NWDS_CONTEXT_FAILED) return DSE_CONTEXT_CREATION;
        NWDSFREECONTEXT(h);
        return NW_SUCCESS;
    });
    const NWDSContextHandle h = context("");  // starts and ends each run without a name context
    sweep("NWDSSETCONTEXT name context", DSE_NO_MEMORY, [&] {
        const int16 code = NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, "CN=A.OU=B.O=Org");
        RdnListHeader list{};
        NWDSGETCONTEXT(h, CTX_KEY_NAME_LIST, &list);
        if (code != 0) {
            EXPECT_EQ(list.count, 0);  // left without a name context, still usable
        }
        NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, nullptr);
        return code;
    });
    // A failed creation leaves the table as it was: all eight slots can still be taken.
    for (int i = 0; i < 7; ++i) context("O=Org");
    EXPECT_EQ(contexts_.size(), 8u);
}

}  // namespace
}  // namespace names
