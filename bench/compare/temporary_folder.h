// A fresh folder under the temporary directory, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace compare {

class TemporaryFolder {
public:
    // prefix names the folder's owner: "/tmp/<prefix>.XXXXXX". An empty path() means it could not be
    // made, and error() says why.
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    std::string error_;
};

}  // namespace compare
