// Rule tables a test writes for itself where the built ones cannot show a behaviour: every built table
// has a default character, so nothing fails to convert, and the built monocase table folds no
// character to two. These map ASCII only, with no default character, and fold a-z to A-Z and U+00DF
// to "SS".
#pragma once

#include <filesystem>

namespace names {

// The four files of country 1 and code page 437 in this directory.
void writeStrictTables(const std::filesystem::path& directory);

}  // namespace names
