// Verb 3, Read, in the one form the workstation asks: the values of one named attribute of an entry.
// This server keeps one attribute a workstation reads, the "Public Key" of a server entry: one value
// of syntax 9 holding the server's certificate.
#include "server/verbs/verb.h"

namespace dsserver::verbs {
namespace {

constexpr std::uint32_t kReadVersion = 0;
constexpr std::uint32_t kFirstIteration = 0xFFFFFFFF;
constexpr std::uint32_t kInfoNamesAndValues = 1;
constexpr std::uint32_t kSyntaxOctetString = 9;
constexpr std::size_t kMaxAttributeNameBytes = 2 * (32 + 1);
constexpr std::u16string_view kPublicKey = u"Public Key";

bool sameAttribute(std::u16string_view a, std::u16string_view b) {
    auto lower = [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

Bytes readAttribute(VerbContext& c) {
    Reader r(c.call.data);
    std::uint32_t version = 0, iteration = 0, entryId = 0, infoType = 0, count = 0;
    std::uint8_t allAttributes = 0;
    std::u16string name;
    if (!r.u32(version) || !r.u32(iteration) || !r.u32(entryId) || !r.u32(infoType) || !r.u8(allAttributes) ||
        !r.align4() || !r.u32(count) || count != 1 || !r.string(name, kMaxAttributeNameBytes) || !r.atEnd())
        return refusal(DSS_UNPARSEABLE_REQUEST);
    if (version != kReadVersion || iteration != kFirstIteration || infoType != kInfoNamesAndValues || allAttributes != 0)
        return refusal(DSS_UNSUPPORTED_REQUEST);
    if (!c.store.entryById(entryId)) return refusal(DSS_NO_SUCH_ENTRY);
    auto certificate = sameAttribute(name, kPublicKey) ? c.store.certificateOf(entryId) : std::nullopt;
    if (!certificate) return refusal(DSS_NO_SUCH_ATTRIBUTE);
    Writer w = successReply();
    w.u32(kFirstIteration).u32(kInfoNamesAndValues).u32(1).u32(kSyntaxOctetString).string(kPublicKey).align4();
    w.u32(1).data(*certificate).align4();
    return w.take();
}

}  // namespace dsserver::verbs
