// Replies that stray from their layouts, one field at a time: each gives its code, nothing further is
// sent, and every block is given back (the fixture counts them; the sanitizer build watches the reads).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "dsclient.h"
#include "exchange/exchange_fixture.h"
#include "kit/key_blobs.h"
#include "kit/server_side.h"

namespace exchangetest {
namespace {

using authtest::FinishLoginAnswer;
using authtest::LoginServer;
using Answer = LoginServer::Answer;
using dstest::MessageWriter;

// Which of the two operations a case runs. Verification ends with verb 56, while a change goes
// through finish login (58) to 55, so faults in those answers need the matching call.
enum class Call { verify, change };

// One row of the table: arrange spoils the server before the call, and expected and lastVerb say
// how the call must end and how far it got.
struct BadReply {
    const char* why;
    Call call;
    std::function<void(LoginServer&)> arrange;
    int16 expected;
    uint32_t lastVerb;  // the last request that went out
};

// gtest finds this by its argument type and prints the reason instead of the raw bytes of the
// struct.
void PrintTo(const BadReply& c, std::ostream* os) { *os << c.why; }

// An answer of one verb changed before it is sent.
std::function<void(LoginServer&)> onVerb(uint32_t verb, std::function<void(Answer&)> change) {
    // Everything is captured by value because the hook runs long after the table row was built.
    // The server has a single onAnswer, so a second onVerb on the same server replaces the first.
    // The change is applied to each answer of that verb, not just the first.
    return [verb, change](LoginServer& s) {
        s.onAnswer = [verb, change](uint32_t v, Answer& a) {
            if (v == verb) change(a);
        };
    };
}

std::function<void(Answer&)> cutTo(std::size_t n) {
    // resize would pad a shorter answer with zeros, so n has to lie below the answer's real size
    // for this to be a cut.
    return [n](Answer& a) { a.data.resize(n); };
}
// Overwrites four bytes, low byte first, and leaves the size alone: put32(48, 2000) writes D0 07
// 00 00 at 48. at() throws if the answer is too short, so a wrong offset shows up as a test error.
// For a blob length at 8, an answer of 100 bytes has 88 behind the field, and size minus 13 states
// 87, one too few.
std::function<void(Answer&)> put32(std::size_t at, uint32_t v) {
    return [at, v](Answer& a) {
        for (int i = 0; i < 4; ++i) a.data.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    };
}
// Sets the completion code as well as the data, so a row that gives only data also turns the
// answer into a success.
std::function<void(Answer&)> replaceWith(Bytes data, int32_t completion = 0) {
    return [data, completion](Answer& a) {
        a.data = data;
        a.completion = completion;
    };
}
// Keeps the data of the good answer, so only the code can cause the result.
std::function<void(Answer&)> completeWith(int32_t completion) {
    return [completion](Answer& a) { a.completion = completion; };
}

std::function<void(LoginServer&)> certificate(std::function<Bytes(const Bytes&)> make) {
    // This runs when the case is arranged, not when a request comes in, so make receives the good
    // certificate the fixture's server started with.
    return [make](LoginServer& s) { s.certificate = make(s.certificate); };
}

// Finish login's answer changed before it is sealed; the hook sees the pad the proof carried.
std::function<void(LoginServer&)> onFinish(std::function<void(FinishLoginAnswer&, const LoginServer&)> change) {
    return [change](LoginServer& s) {
        // The server is held by reference in a hook that it stores itself, so the change sees the
        // server's state at the moment of the answer. lastPad() has to be read that late, since
        // the pad arrives with the finish login request.
        s.onFinishLogin = [change, &s](FinishLoginAnswer& a) { change(a, s); };
    };
}

// Masking and unmasking are the same operation. Bytes beyond the end of the pad stay as they are.
Bytes xorWith(Bytes data, const Bytes& pad) {
    for (std::size_t i = 0; i < data.size() && i < pad.size(); ++i) data[i] ^= pad[i];
    return data;
}

// The content with this key field, masked with the pad as the server masks it.
std::function<void(FinishLoginAnswer&, const LoginServer&)> keyField(std::function<Bytes()> key) {
    return [key](FinishLoginAnswer& a, const LoginServer& s) {
        // The first four bytes are the nonce and are kept, so the nonce check passes and the key
        // field alone decides. The field is a length, which starts at content[4], followed by the
        // masked key.
        a.content = MessageWriter().bytes(Bytes(a.content.begin(), a.content.begin() + 4)).data(xorWith(key(), s.lastPad())).done();
    };
}

// The length counts bytes, two for each character and two for the terminator: 256 characters give
// 514, the longest the cases accept, and 257 give 516. Without the terminator the length shrinks
// too, so three characters state 6 and the missing zero is the only fault.
Bytes serverName(std::size_t characters, bool terminated = true) {
    MessageWriter w;
    w.u32(static_cast<uint32_t>(2 * characters + (terminated ? 2 : 0)));
    for (std::size_t i = 0; i < characters; ++i) w.bytes({'S', 0});
    if (terminated) w.bytes({0, 0});
    return w.done();
}

// A read answer in the layout the put32 offsets rely on. For "Public Key" the marker for no more
// data is at 0, the information type at 4, the attribute count at 8, the syntax at 12, the value
// count at 44 and the value's length at 48.
Bytes attributeNamed(std::u16string_view name, const Bytes& certificate) {
    return MessageWriter().u32(0xFFFFFFFF).u32(1).u32(1).u32(9).string(name).align4().u32(1).data(certificate).done();
}

// The certificate's item 5, at 26 + its offset field (offsets at 6 + 2k, lengths at 16 + 2k).
Bytes withItem5(const Bytes& container, std::function<void(Bytes& container, std::size_t at, std::size_t length)> change) {
    Bytes c = container;
    // Here k is 2, which gives bytes 10 and 11 for the offset and 20 and 21 for the length, both
    // low byte first. Setting byte 11 to 7F therefore moves the item to at least 32512, far past
    // the end of the container.
    const std::size_t at = 26 + (c[10] | c[11] << 8), length = c[20] | c[21] << 8;
    change(c, at, length);
    return c;
}

const Bytes& privateKey() {
    // Built once, on the first call. The table's lambdas call it only when a case runs, so
    // building the table makes no key.
    static const Bytes key = authtest::privateKeyBlob(authtest::oracleKey(512, 3));
    return key;
}

// The private key blob marked as a public one: its key item is still no public key.
Bytes privateKeyMarkedPublic() {
    Bytes key = privateKey();
    // Byte 6 holds the blob's kind. Changing it alone gets the blob past a test of its kind, so
    // the refusal has to come from what lies inside.
    key[6] = 1;
    return key;
}

// Rows follow the order in which the requests go out: 57, 53, 3, then 58 or 56, and 55 last. A
// fault should leave its own verb as the last one. The server name of 514 bytes is the exception
// that goes on to 1, because the name is accepted and then not found. Two rows expect success, to
// show that a differently written attribute name is still taken.
const BadReply kBadReplies[] = {
    // Begin login (57).
    {"begin login reply with the hash ID alone", Call::verify, onVerb(57, cutTo(4)), DSE_NO_DATA, 57},
    {"begin login reply without data", Call::verify, onVerb(57, cutTo(0)), DSE_NO_DATA, 57},
    {"begin login refused by the server", Call::verify, onVerb(57, replaceWith({}, -601)), DSE_NO_SUCH_OBJECT, 57},
    {"begin login answered -223: only finish login takes it as success", Call::change, onVerb(57, completeWith(-223)),
     DSE_SUCCESS_WITH_REPLY, 57},
    // The server's name (53).
    {"server name reply without data", Call::verify, onVerb(53, cutTo(0)), DSE_UNEXPECTED_FORM, 53},
    {"server name whose length runs past the reply", Call::verify, onVerb(53, replaceWith(MessageWriter().u32(100).bytes({'S', 0, 0, 0}).done())),
     DSE_UNEXPECTED_FORM, 53},
    {"server name without its terminator", Call::verify, onVerb(53, replaceWith(serverName(3, false))), DSE_UNEXPECTED_FORM, 53},
    {"server name of odd length", Call::verify, onVerb(53, replaceWith(MessageWriter().u32(3).bytes({'S', 0, 0}).done())),
     DSE_UNEXPECTED_FORM, 53},
    {"server name of 516 bytes", Call::verify, onVerb(53, replaceWith(serverName(257))), DSE_UNEXPECTED_FORM, 53},
    {"server name of 514 bytes is taken and resolved", Call::verify, onVerb(53, replaceWith(serverName(256))),
     DSE_NO_SUCH_OBJECT, 1},
    {"empty server name", Call::verify, onVerb(53, replaceWith(MessageWriter().u32(0).done())), DSE_UNEXPECTED_FORM, 53},
    {"server name refused by the server", Call::change, onVerb(53, replaceWith({}, -601)), DSE_NO_SUCH_OBJECT, 53},
    // The read of "Public Key" (3).
    {"read with more to come", Call::verify, onVerb(3, put32(0, 0)), DSE_UNEXPECTED_FORM, 3},
    {"read of information type 2", Call::verify, onVerb(3, put32(4, 2)), DSE_UNEXPECTED_FORM, 3},
    {"read with two attributes", Call::verify, onVerb(3, put32(8, 2)), DSE_UNEXPECTED_FORM, 3},
    {"read of syntax 8", Call::verify, onVerb(3, put32(12, 8)), DSE_UNEXPECTED_FORM, 3},
    {"read of another attribute", Call::verify,
     [](LoginServer& s) { onVerb(3, replaceWith(attributeNamed(u"Private Key", s.certificate)))(s); }, DSE_UNEXPECTED_FORM, 3},
    {"attribute name in lower case is the same attribute", Call::change,
     [](LoginServer& s) { onVerb(3, replaceWith(attributeNamed(u"public key", s.certificate)))(s); }, NW_SUCCESS, 55},
    {"attribute name longer than the room it was once copied to, equal under UNIICMP", Call::change,
     [](LoginServer& s) {
         // Ten letters and 22 zero characters make a name of 32, longer than the plain one, yet it
         // reads the same up to the first zero.
         onVerb(3, replaceWith(attributeNamed(std::u16string(u"Public Key") + std::u16string(22, u'\0'), s.certificate)))(s);
     },
     NW_SUCCESS, 55},
    {"attribute name of 600 bytes that is not the one", Call::verify,
     [](LoginServer& s) { onVerb(3, replaceWith(attributeNamed(std::u16string(299, u'P'), s.certificate)))(s); },
     DSE_UNEXPECTED_FORM, 3},
    {"read with two values", Call::verify, onVerb(3, put32(44, 2)), DSE_UNEXPECTED_FORM, 3},
    {"value length past the reply", Call::verify, onVerb(3, put32(48, 2000)), DSE_NO_DATA, 3},
    {"read cut inside the value", Call::verify, onVerb(3, cutTo(60)), DSE_NO_DATA, 3},
    {"read cut inside the attribute name", Call::verify, onVerb(3, cutTo(30)), DSE_NO_DATA, 3},
    {"read refused by the server", Call::change, onVerb(3, replaceWith({}, -601)), DSE_NO_SUCH_OBJECT, 3},
    {"value that is no blob", Call::verify, certificate([](const Bytes&) { return Bytes{1, 0, 0, 0, 99, 0, 1, 2, 3}; }),
     DSE_UNEXPECTED_FORM, 3},
    {"value shorter than the blob it begins", Call::verify,
     certificate([](const Bytes& c) { return Bytes(c.begin(), c.end() - 1); }), DSE_UNEXPECTED_FORM, 3},
    {"value of length 0", Call::verify, certificate([](const Bytes&) { return Bytes{}; }), DSE_UNEXPECTED_FORM, 3},
    {"certificate that is no key container", Call::verify,
     certificate([](const Bytes&) { return authtest::sealSecret(Bytes(8, 1), Bytes(40, 2)); }), DSE_AUTH_PRIMITIVE, 3},
    {"certificate whose item 5 is empty", Call::verify,
     certificate([](const Bytes& c) { return withItem5(c, [](Bytes& b, std::size_t, std::size_t) { b[20] = b[21] = 0; }); }),
     DSE_AUTH_PRIMITIVE, 3},
    {"certificate whose item 5 lies past its end", Call::verify,
     certificate([](const Bytes& c) { return withItem5(c, [](Bytes& b, std::size_t, std::size_t) { b[11] = 0x7F; }); }),
     DSE_AUTH_PRIMITIVE, 3},
    {"item 5 that is a private key", Call::verify,
     certificate([](const Bytes& c) { return withItem5(c, [](Bytes& b, std::size_t at, std::size_t) { b[at + 6] = 0; }); }),
     DSE_AUTH_PRIMITIVE, 3},
    {"item 5 whose key blob check value is wrong", Call::verify,
     certificate([](const Bytes& c) {
         // The check value begins 15 bytes before the item's end; one flipped bit there leaves
         // sizes and kinds correct.
         return withItem5(c, [](Bytes& b, std::size_t at, std::size_t length) { b[at + length - 15] ^= 1; });
     }),
     DSE_AUTH_PRIMITIVE, 3},
    {"item 5 that holds the user's private key blob", Call::change,
     certificate([](const Bytes&) { return authtest::keyContainer(privateKeyMarkedPublic()); }), DSE_AUTH_PRIMITIVE, 3},
    // Finish login (58).
    {"finish login reply shorter than its two values", Call::change, onVerb(58, cutTo(6)), DSE_NO_DATA, 58},
    {"reply blob length past the reply", Call::change, onVerb(58, put32(8, 4000)), DSE_NO_DATA, 58},
    {"reply blob that is no blob", Call::change, onFinish([](FinishLoginAnswer& a, const LoginServer&) { a.blob = Bytes(40, 0xEE); }),
     DSE_BAD_AUTH_BLOB, 58},
    {"reply blob longer than its length field", Call::change,
     onVerb(58, [](Answer& a) { put32(8, static_cast<uint32_t>(a.data.size() - 13))(a); }), DSE_BAD_AUTH_BLOB, 58},
    {"reply blob under another key", Call::change, onFinish([](FinishLoginAnswer& a, const LoginServer&) { a.wrapKey[0] ^= 1; }),
     DSE_AUTH_PRIMITIVE, 58},
    {"reply blob of the public-key kind", Call::change,
     onFinish([](FinishLoginAnswer& a, const LoginServer&) {
         // Sealed here under the right key so that byte 6 can be changed afterwards, which leaves
         // the kind as the only thing wrong.
         a.blob = authtest::sealSecret(a.wrapKey, a.content);
         a.blob[6] = 9;
     }),
     DSE_AUTH_PRIMITIVE, 58},
    {"content that holds the nonce alone", Call::change,
     onFinish([](FinishLoginAnswer& a, const LoginServer&) { a.content.resize(4); }), DSE_FINISH_LOGIN_CHECK, 58},
    {"nonce that differs in one bit", Call::change,
     onFinish([](FinishLoginAnswer& a, const LoginServer&) { a.content[2] ^= 0x10; }), DSE_FINISH_LOGIN_CHECK, 58},
    {"key field of 1025 bytes", Call::change, onFinish(keyField([] { return Bytes(1025, 7); })), DSE_FINISH_LOGIN_CHECK, 58},
    {"key field that runs past the content", Call::change,
     onFinish([](FinishLoginAnswer& a, const LoginServer&) { a.content[4] += 1; }), DSE_FINISH_LOGIN_CHECK, 58},
    {"key field of length 0", Call::change, onFinish(keyField([] { return Bytes{}; })), DSE_FINISH_LOGIN_CHECK, 58},
    {"key field that is no blob once unmasked", Call::change, onFinish(keyField([] { return Bytes(300, 0x33); })),
     DSE_FINISH_LOGIN_CHECK, 58},
    {"key field that does not open under the hash", Call::change,
     onFinish(keyField([] { return authtest::sealSecret(authtest::passwordHash(kHashId, "other"), privateKey()); })),
     DSE_AUTH_PRIMITIVE, 58},
    {"key field that opens to no blob", Call::change,
     onFinish(keyField([] { return authtest::sealSecret(authtest::passwordHash(kHashId, kPassword), Bytes(200, 0x44)); })),
     DSE_FINISH_LOGIN_CHECK, 58},
    {"key field that opens to a blob longer than itself", Call::change,
     onFinish(keyField([] {
         // The seal opens under the right hash, but the blob inside has lost its last byte, so its
         // own size is one more than what was opened.
         return authtest::sealSecret(authtest::passwordHash(kHashId, kPassword), Bytes(privateKey().begin(), privateKey().end() - 1));
     })),
     DSE_FINISH_LOGIN_CHECK, 58},
    {"finish login refused by the server", Call::change, onVerb(58, replaceWith({}, -601)), DSE_NO_SUCH_OBJECT, 58},
    // Verification (56) and change (55): the server's code, as it is.
    {"verification refused with a code of the server's", Call::verify, onVerb(56, completeWith(-215)), -215, 56},
    {"change refused with a code of the server's", Call::change, onVerb(55, completeWith(-216)), -216, 55},
};

// Combines the exchange fixture with the table row; the row is applied in the test body, after the
// fixture has its server.
class BadReplies : public ExchangeTest, public ::testing::WithParamInterface<BadReply> {
protected:
    void SetUp() override {
        // This override hides the base's SetUp, which must still run first because the context is
        // opened on what it prepares.
        ExchangeTest::SetUp();
        openContext();
    }
};

TEST_P(BadReplies, GiveTheirCodeAndStopThere) {
    const BadReply& c = GetParam();
    // The hooks must be in place before the call, since the whole exchange happens inside it.
    c.arrange(*server1);
    const int16 rc = c.call == Call::verify ? verify(kPassword) : change(kPassword, "renewed");
    EXPECT_EQ(rc, c.expected) << c.why;
    // Stops the test here if no request went out, because back() on an empty list is undefined.
    ASSERT_FALSE(server1->verbs().empty());
    EXPECT_EQ(server1->verbs().back(), c.lastVerb) << c.why << ": nothing is sent after the reply that failed";
    // When the change request was sent, the server may rightly have counted a change, as in the
    // two success rows. In every other row the password must be untouched.
    if (c.lastVerb != 55) {
        EXPECT_EQ(server1->user(kUser).changes, 0) << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, BadReplies, ::testing::ValuesIn(kBadReplies));

class Nonce : public ExchangeTest {};

// A failed nonce check must leave the login record as it was, so the record is read before and
// after the refused change.
TEST_F(Nonce, ThatDiffersWritesNothingToTheTaskDataStore) {
    openContext();
    logIn(kUser);
    std::vector<uint8_t> before(2048);
    uint16 got = 0;
    ASSERT_EQ(NWREADFROMTDS(LOGIN_RECORD_TAG, 2048, 0, before.data(), &got), NW_SUCCESS);
    // Both buffers start at 2048 bytes and are cut to the size read, so the final comparison
    // covers the record's length as well as its bytes.
    before.resize(got);
    // onFinish returns a function that takes a server, so it is called at once here instead of
    // through a table row. One flipped bit in the nonce is enough to fail the check.
    onFinish([](FinishLoginAnswer& a, const LoginServer&) { a.content[0] ^= 0x80; })(*server1);
    EXPECT_EQ(change(kPassword, "renewed"), DSE_FINISH_LOGIN_CHECK);
    std::vector<uint8_t> after(2048);
    ASSERT_EQ(NWREADFROMTDS(LOGIN_RECORD_TAG, 2048, 0, after.data(), &got), NW_SUCCESS);
    after.resize(got);
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace exchangetest
