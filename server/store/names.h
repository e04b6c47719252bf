// Directory names as the server handles them: UTF-16 from the wire to UTF-8 for the store, and which
// partition holds a name (the one with the longest root that the name ends in, on an RDN boundary).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/store/records.h"

namespace dsserver::store {

std::string toUtf8(std::u16string_view name);
std::u16string toUtf16(std::string_view name);

// The form in which names compare: without regard to ASCII case.
std::string nameKey(std::string_view name);

// Whether `name` is `root` or lies below it; names compare without regard to ASCII case.
bool isUnder(std::string_view name, std::string_view root);

// The name one level up (after the first dot that is not part of a value), or nothing at the top.
std::optional<std::string> parentOf(std::string_view name);

// The partition that holds the name, or nothing when the name is under no partition of the tree.
std::optional<store::Partition> partitionOf(const std::vector<store::Partition>& partitions, std::string_view name);

}  // namespace dsserver::store
