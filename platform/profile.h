// The workstation profile: a NET.CFG-style text file. Section headings start at the left margin,
// settings under them are indented "KEY = value" lines, ';' starts a comment, and quotes keep a value's
// blanks and semicolons. Names of sections and keys match without regard to case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProfileSetting {
    std::string key;    // upper-cased, inner blanks collapsed to one
    std::string value;  // as written, quotes removed
    int line;
};

struct ProfileSection {
    std::string name;  // upper-cased, inner blanks collapsed to one
    std::vector<ProfileSetting> settings;
    int line;

    const ProfileSetting* find(std::string_view key) const;
};

// A workstation profile is a few dozen lines; anything larger is not one.
inline constexpr std::size_t kProfileSizeLimit = 64 * 1024;
inline constexpr std::size_t kProfileLineLimit = 4096;
// "Connection 1" to "Connection 16" name the requester's connections.
inline constexpr unsigned long kProfileConnections = 16;

class Profile {
public:
    // Parses the text; on a malformed line returns nothing and says which line and why. Text over
    // kProfileSizeLimit bytes or kProfileLineLimit lines, or one that starts with a UTF-8 byte-order
    // mark, is malformed.
    static std::optional<Profile> parse(std::string_view text, std::string& error);

    const std::vector<ProfileSection>& sections() const { return sections_; }
    const ProfileSection* section(std::string_view name) const;            // the first of that name
    const ProfileSetting* find(std::string_view section, std::string_view key) const;
    // What was read but means nothing to the workstation (a section no one reads), line by line.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    std::vector<ProfileSection> sections_;
    std::vector<std::string> warnings_;
};

// The text of the profile file: nothing, with error empty, when there is no such file; nothing with
// the reason when it is not a regular file or is larger than kProfileSizeLimit.
std::optional<std::string> readProfileFile(const std::filesystem::path& path, std::string& error);

// Which resident programs the workstation has loaded and the DOS it runs, read from the profile.
struct StationSettings {
    bool shell = false;
    bool vlm = false;
    bool vlmProbeAnswers = true;  // module 40h, function 1 answers 0
    uint8_t dosMajor = 6;
    uint8_t dosMinor = 22;
    uint16_t country = 1;
    uint16_t codePage = 437;
    // The requester's retransmission: how long one try waits, and how many tries a silent server gets
    // (Requester section, RETRANSMIT TIMEOUT and TRANSMISSIONS); 0: the requester's own default.
    int retransmitTimeoutMs = 0;
    int transmissions = 0;
};

inline constexpr unsigned long kRetransmitTimeoutRangeMs[] = {1, 10000};
inline constexpr unsigned long kTransmissionsRange[] = {1, 255};

// Reads the settings above; a value that cannot be understood is an error naming its line.
std::optional<StationSettings> readStationSettings(const Profile& profile, std::string& error);

// At most a short, printable excerpt of a profile's text, for a message that names a line.
std::string excerpt(std::string_view text);

// Upper-cases and collapses runs of blanks, the form names and keys are compared in.
std::string normaliseName(std::string_view text);

inline constexpr const char* kProfileFileName = "NET.CFG";
inline constexpr const char* kStationVariable = "DSPASS_STATION";

}  // namespace platform
