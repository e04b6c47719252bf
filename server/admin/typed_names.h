// Names as an administrator types them, read by the same rules as the workstation reads them: the
// client's own canonicalisation, so that a name means one entry in dsserver and in dspasswd alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dsserver::admin {

// The name context the admin commands complete names against: none (the root of the tree) unless the
// administrator gives one.
struct NameContext {
    std::string name;  // empty: the root
};

// The complete, typed name of what `typed` names against the context: relative ("CN=Admin" or "Admin"
// under O=Org), complete with a leading dot (".CN=Admin.O=Org"), one level up per trailing dot
// ("CN=Admin.O=Org."), typed or typeless ("Admin.Org"). Nothing, and why, for a name the rules refuse.
std::optional<std::string> canonicalName(std::string_view typed, const NameContext& context, std::string& error);

}  // namespace dsserver::admin
