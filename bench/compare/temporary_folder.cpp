/*
 * Makes a uniquely named folder with mkdtemp and deletes its whole tree on destruction, reporting
 * a failure through error_ rather than an exception.
 */
#include "bench/compare/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace compare {

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error_ = "no temporary directory: " + ec.message();
        return;
    }
    // mkdtemp replaces the six X's in place, so the string must be modifiable and afterwards holds
    // the real name.
    std::string pattern = (base / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        path_ = pattern;
    else
        error_ = "cannot make a folder in " + base.string() + ": " + std::strerror(errno);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace compare
