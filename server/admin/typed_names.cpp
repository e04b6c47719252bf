#include "server/admin/typed_names.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dsclient.h"
#include "server/store/names.h"

namespace dsserver::admin {
namespace {

// The monocase table makes "common name=" read as "CN="; the client makes no context without the
// tables, so without them no name reads, and the refusal names the tables.
constexpr int16 kTableCountry = 1;
constexpr int16 kTableCodePage = 437;
constexpr uint32 kCanonicalUnicode = CTX_FLAG_CANONICALIZE;  // Unicode in and out, typed
// Longer input cannot make a canonical name of NWDS_MAX_DN_CHARS characters, whatever its dots.
constexpr std::size_t kLongestTyped = 2 * NWDS_MAX_DN_CHARS;

using UnicodeText = std::vector<unicode>;  // zero-terminated

// The client's Unicode form of UTF-8 text that holds no zero and no malformed sequence; nothing otherwise.
std::optional<UnicodeText> unicodeText(std::string_view text) {
    const std::u16string u = store::toUtf16(text);
    if (store::toUtf8(u) != text || u.find(u'\0') != std::u16string::npos) return std::nullopt;
    UnicodeText out(u.begin(), u.end());
    out.push_back(0);
    return out;
}

std::string utf8Text(const unicode* text) {
    std::u16string u;
    for (; *text != 0; ++text) u.push_back(static_cast<char16_t>(*text));
    return store::toUtf8(u);
}

// The client's directory context for one reading, and the rule tables under it.
class NameRules {
public:
    NameRules() {
        // The name context is the administrator's, never that of a workstation DSPASS_STATION may name
        // in this shell: the client must not start its requester (nor hold that station's lock).
        ::unsetenv("DSPASS_STATION");
        tablesCode_ = NWInitUnicodeTables(kTableCountry, kTableCodePage);
        tables_ = tablesCode_ == NW_SUCCESS;
        context_ = NWDSCreateContext();
    }
    ~NameRules() {
        if (context_ != NWDS_CONTEXT_FAILED) NWDSFREECONTEXT(context_);
        if (tables_) NWFREEUNICODETABLES();
    }
    NameRules(const NameRules&) = delete;
    NameRules& operator=(const NameRules&) = delete;

    // 0, or the code of the context that could not be set up.
    int16 prepare(const UnicodeText& nameContext) {
        if (context_ == NWDS_CONTEXT_FAILED) return tablesMissing() ? tablesCode_ : DSE_CONTEXT_CREATION;
        const uint32 flags = kCanonicalUnicode;
        int16 code = NWDSSETCONTEXT(context_, CTX_KEY_FLAGS, &flags);
        if (code == NW_SUCCESS && nameContext.size() > 1)
            code = NWDSSETCONTEXT(context_, CTX_KEY_NAME_CONTEXT, nameContext.data());
        return code;
    }
    bool tablesMissing() const { return !tables_ && context_ == NWDS_CONTEXT_FAILED; }
    int16 canonical(const UnicodeText& typed, unicode* out) const {
        return CANONICALIZEUNICODENAME(context_, typed.data(), out);
    }

private:
    int16 tablesCode_ = NW_SUCCESS;
    bool tables_ = false;
    NWDSContextHandle context_ = NWDS_CONTEXT_FAILED;
};

std::string codeText(int16 code) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(static_cast<uint16>(code)));
    return text;
}

std::string refusal(std::string_view what, std::string_view typed, int16 code) {
    return std::string(what) + " \"" + std::string(typed) + "\" is not a directory name: " +
           NWDescribeCompletionCode(code) + " (code " + codeText(code) + ")";
}


}  // namespace

std::optional<std::string> canonicalName(std::string_view typed, const NameContext& context, std::string& error) {
    auto name = unicodeText(typed);
    auto nameContext = unicodeText(context.name);
    if (!name || !nameContext) {
        // Built in a string of its own: at -O3 GCC 12 takes a literal copied into the caller's string
        // for an overlapping copy.
        std::string message(1, '"');
        message.append(name ? context.name : typed).append("\" is not UTF-8 text");
        error = std::move(message);
        return std::nullopt;
    }
    if (name->size() > kLongestTyped + 1) {
        error = refusal("the name", typed.substr(0, 32), DSE_DN_TOO_LONG);
        return std::nullopt;
    }
    NameRules rules;
    if (int16 code = rules.prepare(*nameContext); code != NW_SUCCESS) {
        error = rules.tablesMissing()
                    ? std::string("names cannot be read: the Unicode rule tables (NLS) could not be loaded: ") +
                          NWDescribeCompletionCode(code) + " (code " + codeText(code) + ")"
                    : refusal("the name context", context.name, code);
        return std::nullopt;
    }
    unicode out[NWDS_MAX_DN_CHARS + 1] = {};
    if (int16 code = rules.canonical(*name, out); code != NW_SUCCESS) {
        error = refusal("the name", typed, code);
        return std::nullopt;
    }
    return utf8Text(out);
}

}  // namespace dsserver::admin
