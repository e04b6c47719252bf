// Directory contexts and reply buffers.
#include <cstring>
#include <optional>

#include "client/requester/far_memory.h"
#include "client/requester_detection.h"
#include "directory/name_parts.h"
#include "names/names_fixture.h"
#include "platform/selectors.h"
#include "support/scripted_requester.h"

namespace names {
namespace {

// Checks the life of a directory context, from creation through reading and setting its keys to
// freeing, and at the end the allocation of reply buffers. Creation asks the requester for the
// default name context, so a test that wants a certain default installs its requester first and
// then calls created(). Values are read back through NWDSGETCONTEXT, whose text width follows the
// context's flags. The scripted requester, the conversion tables and the table of context slots
// are shared state, so the order of steps within a test matters.
constexpr uint16 kModuleDirectory = 0x32;
constexpr uint16 kDirectorySettings = 0x0C;

// With no requester installed, a new context gets [Root] as its name context, which the tests that
// don't care about the default rely on.
class Contexts : public NamesTest {
protected:
    // A requester whose only service is the default name context: the text given, or fn's own answer.
    dstest::ScriptedRequester& requester(dstest::ScriptedRequester::Answer fn) {
        // Replaces any earlier requester along with its record of calls, so a test can install a
        // new one for each table row.
        requester_.emplace();
        requester_->answerVlm(kModuleDirectory, kDirectorySettings, std::move(fn));
        nwclient::resetDetectionForTests();  // detection runs once; it must see this requester
        return *requester_;
    }
    // The lambda holds copies of text and code because it runs later, when a context is created.
    // With a code other than 0 it writes no text and only sets AX.
    dstest::ScriptedRequester& requesterAnswering(const std::string& text, int16 code = 0) {
        return requester([text, code](NWRegisterBlock& r) {
            if (code == 0) {
                // ES:DI points to the caller's buffer. The size asked for includes the terminator,
                // which is copied too.
                uint8* out = platform::resolve(FarPtr{r.di, r.es}, text.size() + 1, platform::Access::write);
                ASSERT_NE(out, nullptr);
                std::memcpy(out, text.c_str(), text.size() + 1);
            }
            // The cast keeps the bit pattern of a negative code, as AX is unsigned.
            r.ax = static_cast<uint16>(code);
        });
    }
    // The room the requester was given for the default name context in its last such call.
    uint16 lastDefaultNameContextRoom() const {
        // Stays 0 if the requester never got such a call. A requester must have been installed,
        // since the optional is dereferenced without a check.
        uint16 room = 0;
        // Later matches overwrite earlier ones, so the last call wins.
        for (const auto& c : requester_->vlmCalls())
            if (c.module == kModuleDirectory && c.function == kDirectorySettings && c.regs.bx == 0) room = c.regs.cx;
        return room;
    }
    // Failure is returned and not asserted, so tests can expect it. Only a real handle is recorded
    // in contexts_; a test that frees one itself must also call forget().
    NWDSContextHandle created() {
        const NWDSContextHandle h = NWDSCreateContext();
        if (h != NWDS_CONTEXT_FAILED) contexts_.push_back(h);
        return h;
    }
    // Use it only while the flags ask for local strings, because with Unicode flags the same key
    // writes 16-bit characters. The buffer holds 256 characters and a terminator.
    std::string localNameContext(NWDSContextHandle h) {
        char text[257];
        EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_CONTEXT, text), 0);
        return text;
    }
    // Reads the count from the 6-byte header, without following the pointer to the nodes.
    static uint16 rdnCount(NWDSContextHandle h) {
        RdnListHeader header{};
        EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_LIST, &header), 0);
        return header.count;
    }

    // Empty until a test installs a requester, which is how the case without one is made.
    std::optional<dstest::ScriptedRequester> requester_;
};

TEST_F(Contexts, NewContextHasTheDefaults) {
    requesterAnswering("OU=Sales.O=Org");
    const NWDSContextHandle h = created();
    // Slots are handed out from the lowest, so the first context gets handle 0.
    ASSERT_EQ(h, 0u);
    EXPECT_EQ(lastDefaultNameContextRoom(), 255);
    uint32 flags = 0;
    // Filled with 9 so that a zero read back must have been written by the call.
    uint32 option2 = 9;
    uint32 option5 = 9;
    uint32 option4[2] = {9, 9};
    uint16 connection = 0;
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_FLAGS, &flags), 0);
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_OPTION2, &option2), 0);
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_OPTION5, &option5), 0);
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_OPTION4, option4), 0);
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_CONNECTION, &connection), 0);
    EXPECT_EQ(flags, 0x13u);
    // The OR is 0 only if all four values are 0.
    EXPECT_EQ(option2 | option5 | option4[0] | option4[1], 0u);
    EXPECT_EQ(connection, 0xFFFF);
    EXPECT_EQ(localNameContext(h), "OU=Sales.O=Org");
    EXPECT_EQ(rdnCount(h), 2);
}

TEST_F(Contexts, DefaultNameContextFromTheRequesterOrRoot) {
    struct Case {
        bool requester;
        std::string text;
        int16 code;
        bool created;
        const char* readBack;
        const char* why;
    };
    const Case cases[] = {
        {false, "", 0, true, "[Root]", "no requester: the root"},
        {true, "O=Org", NWE_REQUESTER_NOT_LOADED, true, "[Root]", "the call fails: the root"},
        {true, "", 0, true, "[Root]", "an empty answer: the root"},
        {true, "C=US", 0, true, "C=US", "a two-letter country"},
        {true, "C=USA.O=Org", 0, false, "", "country value longer than two"},
        {true, "O=Org..", 0, false, "", "a default that does not parse"},
        {true, "O=Or\xe9", 0, true, "O=Or\xe9", "every byte of the code page converts"},
    };
    for (const Case& c : cases) {
        // The row without a requester has to come first: one installed by an earlier row would
        // still be there to answer.
        if (c.requester) requesterAnswering(c.text, c.code);
        const NWDSContextHandle h = created();
        EXPECT_EQ(h != NWDS_CONTEXT_FAILED, c.created) << c.why;
        // The failed EXPECT above doesn't stop the loop, so this keeps a failed handle from being
        // used.
        if (c.created && h != NWDS_CONTEXT_FAILED) {
            EXPECT_EQ(localNameContext(h), c.readBack) << c.why;
            NWDSFREECONTEXT(h);
            // The handle is already freed, and the next row gets the same slot again.
            forget(h);
        }
    }
}

TEST_F(Contexts, DefaultThatDoesNotConvertFailsCreation) {
    loadStrictTables();
    requesterAnswering("O=Or\xff");
    // Called directly, as no handle is expected that would need recording.
    EXPECT_EQ(NWDSCreateContext(), NWDS_CONTEXT_FAILED);
    requesterAnswering("O=Org");
    EXPECT_EQ(created(), 0u);  // the slot was given back
}

// Here the answer comes from a requester configured by the station text, not from a scripted one.
// The quotes around the value are not part of the name context.
TEST_F(Contexts, DefaultFromTheWorkstationsRequester) {
    station("Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"OU=Sales.O=Org\"\n");
    const NWDSContextHandle h = created();
    ASSERT_NE(h, NWDS_CONTEXT_FAILED);
    EXPECT_EQ(localNameContext(h), "OU=Sales.O=Org");
    EXPECT_EQ(rdnCount(h), 2);
}

// A C caller gives the documented 6 bytes for key 6: nothing is written past them.
TEST_F(Contexts, NameListKeyWritesTheSixDocumentedBytes) {
    station("Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"OU=Sales.O=Org\"\n");
    const NWDSContextHandle h = created();
    ASSERT_NE(h, NWDS_CONTEXT_FAILED);
    uint8 value[16];
    // The fill makes any byte written past the sixth visible.
    std::memset(value, 0xCC, sizeof value);
    ASSERT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_LIST, value), 0);
    for (std::size_t i = 6; i < sizeof value; ++i) EXPECT_EQ(value[i], 0xCC) << "byte " << i << " is past the value";
    RdnListHeader header{};
    std::memcpy(&header, value, sizeof header);
    EXPECT_EQ(header.count, 2);
    RdnList own{};
    ASSERT_EQ(contextNameList(h, &own), 0);
    RdnNode first{};
    // Copies the node out through the far pointer. Equal value and nextRdn pointers then show that
    // it is the context's own first node.
    ASSERT_TRUE(nwreq::readFar(header.first, {reinterpret_cast<uint8*>(&first), sizeof first}))
        << "the far pointer reaches the first node";
    EXPECT_EQ(first.value, own.first->value);
    // The length covers the value only, without "OU=".
    EXPECT_EQ(first.valueLength, 5) << "Sales";
    EXPECT_EQ(first.nextRdn, own.first->nextRdn);

    // A null value removes the name context, so the header must give up its pointer as well as its
    // count.
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, nullptr), 0);
    ASSERT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_LIST, &header), 0);
    EXPECT_EQ(header.count, 0);
    EXPECT_EQ(header.first.selector, 0) << "no name context: a null far pointer";
    EXPECT_FALSE(nwreq::readFar(FarPtr{0, 0}, {reinterpret_cast<uint8*>(&first), sizeof first}));
}

// No requester is installed, so the default is the root. It is stored as an RDN whose value is the
// 6 characters of "[Root]" and which has no type.
TEST_F(Contexts, RootContextIsOneTypelessRdn) {
    const NWDSContextHandle h = created();
    RdnList list{};
    ASSERT_EQ(contextNameList(h, &list), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.first->type, nullptr);
    EXPECT_EQ(list.first->valueLength, 6);
}

TEST_F(Contexts, RequesterThatFillsItsRoomIsCutInsideIt) {
    requester([](NWRegisterBlock& r) {
        uint8* out = platform::resolve(FarPtr{r.di, r.es}, r.cx, platform::Access::write);
        ASSERT_NE(out, nullptr);
        // Fills all of CX and writes no terminator. The 255 characters expected below come back
        // only if the string is ended just after that room.
        std::memset(out, 'A', r.cx);
        r.ax = 0;
    });
    const NWDSContextHandle h = created();
    ASSERT_NE(h, NWDS_CONTEXT_FAILED);
    EXPECT_EQ(localNameContext(h), std::string(255, 'A'));
}

TEST_F(Contexts, EightSlotsLowestFirstAndReused) {
    // Fills the whole table, handles 0 to 7, so that the next creation has no slot.
    for (uint32 i = 0; i < 8; ++i) EXPECT_EQ(created(), i);
    EXPECT_EQ(NWDSCreateContext(), NWDS_CONTEXT_FAILED);
    EXPECT_EQ(NWDSFREECONTEXT(3), 0);
    // Without this, handle 3 would be recorded twice once the slot is used again.
    forget(3);
    EXPECT_EQ(created(), 3u);
}

TEST_F(Contexts, HandlesUseTheirLowWord) {
    const NWDSContextHandle h = created();
    uint32 flags = 0;
    struct Case {
        NWDSContextHandle handle;
        int16 code;
        const char* why;
    };
    // Only h is open, so slot 5 is empty. The low word alone picks the slot: 0x00010000 with h
    // reaches h, while 0xFFFF0008 gives 8, one past the last slot.
    const Case cases[] = {
        {0x00010000u | h, 0, "high word ignored"},
        {8, DSE_BAD_CONTEXT, "past the table"},
        {0xFFFF0008u, DSE_BAD_CONTEXT, "low word past the table"},
        {5, DSE_BAD_CONTEXT, "an empty slot"},
        {NWDS_CONTEXT_FAILED, DSE_BAD_CONTEXT, "the failure value"},
    };
    for (const Case& c : cases) EXPECT_EQ(NWDSGETCONTEXT(c.handle, CTX_KEY_FLAGS, &flags), c.code) << c.why;
    EXPECT_EQ(NWDSFREECONTEXT(h), 0);
    EXPECT_EQ(NWDSFREECONTEXT(h), DSE_BAD_CONTEXT);  // twice
    forget(h);
    unicode out[4];
    EXPECT_EQ(GETCONTEXTINUNICODE(h, out), DSE_BAD_CONTEXT);
}

TEST_F(Contexts, KeysOutsideTheTable) {
    const NWDSContextHandle h = created();
    uint8 value[16] = {};
    for (int16 key : {0, 7, 9, -1}) {
        EXPECT_EQ(NWDSGETCONTEXT(h, key, value), DSE_BAD_KEY) << key;
        EXPECT_EQ(NWDSSETCONTEXT(h, key, value), DSE_BAD_KEY) << key;
    }
    // Key 6 can be read but not set; its list is built from the name context and changes only with
    // it.
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_LIST, value), DSE_BAD_KEY);  // the list follows the name context
}

TEST_F(Contexts, OptionsAreStoredAndReturned) {
    const NWDSContextHandle h = created();
    // The value must come back bit for bit, including bits that no other test sets.
    const uint32 flags = 0xFFFFFFEEu;
    const uint32 option2 = 0x12345678u;
    const uint32 option4[2] = {1, 2};
    const uint16 connection = 5;
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &flags), 0);
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_OPTION2, &option2), 0);
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_OPTION4, option4), 0);
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_CONNECTION, &connection), 0);
    // Zeroed first, so the comparisons below also show that the reads succeeded, though their
    // codes are not checked.
    uint32 f = 0, o2 = 0, o4[2] = {};
    uint16 conn = 0;
    NWDSGETCONTEXT(h, CTX_KEY_FLAGS, &f);
    NWDSGETCONTEXT(h, CTX_KEY_OPTION2, &o2);
    NWDSGETCONTEXT(h, CTX_KEY_OPTION4, o4);
    NWDSGETCONTEXT(h, CTX_KEY_CONNECTION, &conn);
    EXPECT_EQ(f, flags);
    EXPECT_EQ(o2, option2);
    EXPECT_EQ(o4[1], 2u);
    EXPECT_EQ(conn, 5);
}

// The rows run on one handle, so each starts from what the row before left. The null row follows a
// context of two RDNs and so shows that the old list is dropped.
TEST_F(Contexts, SettingTheNameContext) {
    const NWDSContextHandle h = created();
    struct Case {
        const char* value;  // null: a null value
        int16 code;
        const char* readBack;
        uint16 count;
        const char* why;
    };
    const Case cases[] = {
        {"OU=Sales.O=Org", 0, "OU=Sales.O=Org", 2, "converted and parsed"},
        {nullptr, 0, "", 0, "null: no name context"},
        {"", 0, "", 0, "empty: no name context"},
        {"OU=Sales..O=Org", DSE_NAME_TEXT_EXPECTED, "", 0, "parser code, left without a name context"},
        {"C=USA", DSE_NAME_COUNTRY_TOO_LONG, "", 0, "country check"},
        {"O=\xff", 0, "O=\xff", 1, "every byte of the code page converts"},
        {"[Root]", 0, "[Root]", 1, "the root written out"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, c.value), c.code) << c.why;
        EXPECT_EQ(localNameContext(h), c.readBack) << c.why;
        EXPECT_EQ(rdnCount(h), c.count) << c.why;
    }
}

TEST_F(Contexts, NameContextThatDoesNotConvert) {
    loadStrictTables();
    const NWDSContextHandle h = created();
    // The context had [Root] until now. The failed set removes it too, as the empty text and the
    // count of 0 show.
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, "O=\xff"), RULE_NO_MAPPING);
    EXPECT_EQ(localNameContext(h), "");  // left without a name context
    EXPECT_EQ(rdnCount(h), 0);
    // And back: a Unicode name context the code page cannot hold does not read in local text.
    const uint32 unicodeFlags = 0x11;
    const uint32 localFlags = 0x13;
    // 0x4E00 is a CJK ideograph. Setting it needs the Unicode flags, under which no conversion is
    // made; the local flags set afterwards change only how it is read.
    const unicode wide[] = {'O', '=', 0x4E00, 0};
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &unicodeFlags), 0);
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, wide), 0);
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &localFlags), 0);
    char text[257];
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_CONTEXT, text), RULE_NO_MAPPING);
    EXPECT_STREQ(text, "O=");  // what came before, terminated
}

TEST_F(Contexts, UnicodeNameContextInTheWidthTheFlagsSay) {
    const NWDSContextHandle h = created();
    const uint32 unicodeFlags = 0x11;
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_FLAGS, &unicodeFlags), 0);
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, Uni("O=Org").p()), 0);
    unicode out[258];
    ASSERT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_CONTEXT, out), 0);
    EXPECT_EQ(ascii(out), "O=Org");
    ASSERT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, nullptr), 0);
    // Overwritten so that the zero must come from the call and not from an earlier read.
    out[0] = 'x';
    out[1] = 'x';
    ASSERT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_CONTEXT, out), 0);
    EXPECT_EQ(out[0], 0);  // one zero character
    ASSERT_EQ(GETCONTEXTINUNICODE(h, out), 0);
    EXPECT_EQ(out[0], 0);
    // A Unicode name context must fit what a converted one can hold.
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, Uni("O=" + std::string(254, 'o')).p()), 0);
    // "O=" and 254 characters make 256 and were accepted; 255 make 257. The refusal also drops the
    // name set just before, so the count falls to 0.
    EXPECT_EQ(NWDSSETCONTEXT(h, CTX_KEY_NAME_CONTEXT, Uni("O=" + std::string(255, 'o')).p()), DSE_DN_TOO_LONG);
    EXPECT_EQ(rdnCount(h), 0);
}

TEST_F(Contexts, ReadingLocalNameContextWithoutTablesFails) {
    const NWDSContextHandle h = created();
    // Must follow creation, which needs the tables itself, as the last line of this test shows.
    unloadTables();
    char text[257];
    EXPECT_EQ(NWDSGETCONTEXT(h, CTX_KEY_NAME_CONTEXT, text), RULE_TABLE_INVALID_HANDLE);
    EXPECT_EQ(NWDSCreateContext(), NWDS_CONTEXT_FAILED);  // nothing to convert the default with
}

TEST_F(Contexts, ReplyBuffers) {
    // A marker that is only compared and never followed. It shows that a size of 0 is refused
    // before the caller's pointer is written.
    DSBuffer* buffer = reinterpret_cast<DSBuffer*>(0x10);
    EXPECT_EQ(NWDSALLOCBUF(0, &buffer), DSE_ZERO_BUFFER);
    EXPECT_EQ(buffer, reinterpret_cast<DSBuffer*>(0x10));  // untouched
    // Sizes 1 and 3 are no multiples of 4, so they test the alignment of data apart from the size;
    // 65535 is the largest a uint16 can ask for.
    for (uint16 size : {1, 3, 4096, 65535}) {
        ASSERT_EQ(NWDSALLOCBUF(size, &buffer), 0) << size;
        EXPECT_EQ(buffer->maxLength, size);
        EXPECT_EQ(buffer->curLength, 0u);
        EXPECT_EQ(buffer->cursor, buffer->data);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data) % 4, 0u);
        // The data area must start after the header, or writing a reply would overwrite the
        // buffer's own lengths and cursor.
        EXPECT_GE(buffer->data, reinterpret_cast<uint8*>(buffer + 1));
        buffer->data[size - 1] = 0x5A;  // the whole area is there (ASan would tell)
        EXPECT_EQ(NWDSFREEBUF(buffer), 0);
    }
    EXPECT_EQ(NWDSFREEBUF(nullptr), DSE_NULL_POINTER);
    // Makes the next far heap allocation fail. Unlike a size of 0, this failure sets the caller's
    // pointer to null, here replacing the one freed in the loop.
    platform::farHeapFailAt(1);
    EXPECT_EQ(NWDSALLOCBUF(16, &buffer), DSE_NO_MEMORY);
    EXPECT_EQ(buffer, nullptr);
}

}  // namespace
}  // namespace names
