// The names an administrator gives: server names, which also name the store files, and entry names,
// which commands print back to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace dsserver::admin {

inline constexpr std::size_t kMaxServerName = 47;
inline constexpr std::size_t kMaxEntryName = 256;  // characters

// 1 to 47 letters, digits and the signs below: nothing that leaves the store folder, ends a name
// early or means something to a shell's pattern.
bool validServerName(std::string_view name);
inline constexpr const char* kServerNameRule = "must be 1 to 47 letters, digits or the signs - _ @ # $ % & ! ~ ^ ( ) { } '";

// Valid UTF-8 (shortest forms, no surrogates), 1 to 256 characters, none of them a control character.
bool validEntryName(std::string_view name);
inline constexpr const char* kEntryNameRule =
    "must be valid UTF-8 of 1 to 256 characters, none of them a control character";

// The name as it may reach a terminal: a control character or a byte that is not UTF-8 shown as
// \xHH, so that a name a store holds from before these rules cannot drive the terminal.
std::string shown(std::string_view name);

}  // namespace dsserver::admin
