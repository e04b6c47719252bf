#include "command/dspasswd/station_cause.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace dspasswd {
namespace {

constexpr const char* kStationVariable = "DSPASS_STATION";
constexpr const char* kProfileName = "NET.CFG";
constexpr std::size_t kLongestShownFolder = 200;  // a longer folder is named by its start

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void describeStationCause(Text& detail) {
    const char* folder = std::getenv(kStationVariable);
    if (folder == nullptr || *folder == '\0') {
        detail << "; " << kStationVariable << " is not set: it names the workstation's folder, the one with its "
               << kProfileName;
        return;
    }
    const std::string path(folder);
    const std::string_view shown = std::string_view(path).substr(0, kLongestShownFolder);
    if (!isFolder(path)) {
        detail << "; " << kStationVariable << " names " << shown << ", which is not a folder";
        return;
    }
    if (!exists(path + "/" + kProfileName)) detail << "; " << shown << " holds no " << kProfileName;
}

}  // namespace dspasswd
