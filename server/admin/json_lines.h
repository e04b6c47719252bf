// The line of a JSON document on which the value at a JSON pointer starts, so that an error about a
// well-formed but wrong tree file can name its line.
#pragma once

#include <string>
#include <string_view>

namespace dsserver::admin {

// 0 when the pointer names no value of the (well-formed) document.
unsigned lineOfPointer(std::string_view document, const std::string& pointer);

// The line of a byte offset (1 for the first line).
unsigned lineOfOffset(std::string_view document, std::size_t offset);

}  // namespace dsserver::admin
