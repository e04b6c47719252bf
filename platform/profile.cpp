/*
 * Reads a workstation profile in three stages: the file's bytes are fetched under a size limit,
 * the text is parsed into sections of key and value pairs, and the station settings are converted
 * from those strings with range checks. Names are normalised both when stored and when looked up,
 * so a plain string comparison finds them. Each stage returns nothing on failure and puts the
 * reason in the caller's error string; unknown sections only add a warning.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

// The carriage return counts as blank so that lines ending in CR LF parse like those ending in LF
// alone.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A quoted value keeps what is between its quotes; an unquoted one loses its outer blanks.
bool unquote(std::string_view raw, std::string& out) {
    raw = trim(raw);
    auto first = raw.find('"');
    if (first == std::string_view::npos) {
        out = std::string(raw);
        return true;
    }
    auto last = raw.rfind('"');
    // The quotes must be the first and last characters and two different ones, so text outside
    // them or a lone quote is refused. The search after the cut catches a third quote inside, as
    // in "a"b".
    if (first != 0 || last != raw.size() - 1 || last == first) return false;
    out = std::string(raw.substr(1, last - 1));
    return out.find('"') == std::string::npos;
}

// Each quote flips the state, so a semicolon between quotes stays in the value. If a quote is left
// open, the rest of the line is kept and unquote refuses the value later.
std::string stripComment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ';' && !quoted) return std::string(line.substr(0, i));
    }
    return std::string(line);
}

// Succeeds only when the whole trimmed text is one number that fits. With trailing text, as in
// "12x", value may already have been changed, so callers use it only after a true result.
bool parseNumber(std::string_view text, unsigned long& value, int base = 10) {
    text = trim(text);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string lineError(int line, std::string_view what) {
    return "line " + std::to_string(line) + ": " + std::string(what);
}

// What a message shows of a line: a few characters, printable ones only, so that a file that is no
// profile (or one pointed at by a link) is not echoed to the screen.
constexpr std::size_t kExcerptLimit = 24;

std::string tooLarge() { return "more than " + std::to_string(kProfileSizeLimit) + " bytes: no workstation profile is that large"; }

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The sections some part of the workstation reads; "CONNECTION n" names a connection by its number.
constexpr std::array<std::string_view, 4> kKnownSections = {"WORKSTATION", "DOS", "REQUESTER", "NETWORK"};
constexpr std::string_view kConnectionSection = "CONNECTION ";

// "CONNECTION 1" to "CONNECTION 16" pass; "CONNECTION 0", "CONNECTION 17" and "CONNECTION" without
// a number do not.
bool knownSection(std::string_view name) {
    for (std::string_view known : kKnownSections)
        if (name == known) return true;
    if (!name.starts_with(kConnectionSection)) return false;
    unsigned long number = 0;
    return parseNumber(name.substr(kConnectionSection.size()), number) && number >= 1 &&
           number <= kProfileConnections;
}

}  // namespace

std::string excerpt(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kExcerptLimit)) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 7Fh up become question marks too, so letters from the upper half of a code
        // page are not shown as they are.
        out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    if (text.size() > kExcerptLimit) out += "...";
    return out;
}

// A run of blanks is only remembered, and one space is written when the next character arrives.
// For example, "vlm", a tab, two spaces and "probe" give "VLM PROBE".
std::string normaliseName(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : trim(text)) {
        if (isBlank(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes above 7Fh would be where char is signed.
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// The first setting of that key wins; later duplicates stay in the list but are not found here.
// The pointer refers into this section and lasts no longer than its settings do.
const ProfileSetting* ProfileSection::find(std::string_view key) const {
    std::string wanted = normaliseName(key);
    for (const auto& s : settings)
        if (s.key == wanted) return &s;
    return nullptr;
}

// When a heading is repeated, each one gets its own section and only the first is found here, so
// settings under the second are not merged in.
const ProfileSection* Profile::section(std::string_view name) const {
    std::string wanted = normaliseName(name);
    for (const auto& s : sections_)
        if (s.name == wanted) return &s;
    return nullptr;
}

const ProfileSetting* Profile::find(std::string_view section, std::string_view key) const {
    const ProfileSection* s = this->section(section);
    return s ? s->find(key) : nullptr;
}

// Works line by line, with a heading opening a section and each setting going to the section
// opened last. The first malformed line ends the parse, and nothing of the partial profile is
// returned.
std::optional<Profile> Profile::parse(std::string_view text, std::string& error) {
    if (text.size() > kProfileSizeLimit) {
        error = tooLarge();
        return std::nullopt;
    }
    if (text.starts_with(kUtf8Mark)) {
        error = lineError(1, "a UTF-8 byte-order mark; a profile is plain text in the DOS code page");
        return std::nullopt;
    }
    Profile profile;
    int lineNumber = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; the remaining text is then emptied, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counting comes before any skipping, so blank and comment lines use up the limit and
        // messages carry the line's real number in the file.
        if (++lineNumber > static_cast<int>(kProfileLineLimit)) {
            error = lineError(lineNumber, "more than " + std::to_string(kProfileLineLimit) + " lines");
            return std::nullopt;
        }

        std::string content = stripComment(line);
        if (trim(content).empty()) continue;
        // The check runs after the comment is cut, so a control character inside a comment does no
        // harm. The unsigned cast lets bytes from 80h up through, as DOS code pages use them for
        // letters.
        for (char c : content) {
            if (static_cast<unsigned char>(c) < 0x20 && !isBlank(c)) {
                error = lineError(lineNumber, "control character");
                return std::nullopt;
            }
        }
        // The original line decides here, since its indentation is what tells a setting from a
        // heading. It cannot be empty, because its content has just been found not to be blank.
        if (!isBlank(line.front())) {
            std::string name = normaliseName(content);
            if (!knownSection(name)) profile.warnings_.push_back(lineError(lineNumber, "unknown section \"" + excerpt(name) + "\", ignored"));
            // An unknown section is stored all the same, so that the settings below it land there
            // and not in the section before it.
            profile.sections_.push_back(ProfileSection{std::move(name), {}, lineNumber});
            continue;
        }
        if (profile.sections_.empty()) {
            error = lineError(lineNumber, "setting outside any section");
            return std::nullopt;
        }
        std::string_view body = trim(content);
        // The first equals sign divides the line, so a value may contain further ones.
        auto eq = body.find('=');
        if (eq == std::string_view::npos) {
            error = lineError(lineNumber, "expected KEY = value");
            return std::nullopt;
        }
        std::string key = normaliseName(body.substr(0, eq));
        std::string value;
        // Nothing after the equals sign is a valid, empty value; only an empty key is an error.
        if (key.empty() || !unquote(body.substr(eq + 1), value)) {
            error = lineError(lineNumber, key.empty() ? "empty key" : "a quoted value is one pair of quotes");
            return std::nullopt;
        }
        profile.sections_.back().settings.push_back(ProfileSetting{key, value, lineNumber});
    }
    return profile;
}

std::optional<std::string> readProfileFile(const std::filesystem::path& path, std::string& error) {
    error.clear();
    // A link may name a shared profile, but only a regular file is one: a device or a FIFO is not even
    // opened (opening some devices does something), and what is opened must be what was looked at.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        // A missing file or directory leaves error empty, which lets the caller tell "no profile"
        // from one that could not be read.
        if (errno != ENOENT && errno != ENOTDIR) error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(named.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    // Without waiting: a FIFO put in its place meanwhile must not hold the program up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> text;
    // Device and inode together identify a file, so a different one put at the path between stat
    // and open is refused even if it is regular.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        error = "not a regular file";
    } else {
        // One byte past the limit tells a file that is too large from one that just fits.
        std::string bytes(kProfileSizeLimit + 1, '\0');
        std::size_t got = 0;
        ssize_t n = 0;
        // A read may deliver less than asked for, so it repeats until the buffer is full, the file
        // ends or an error occurs; an interrupted call is tried again.
        while (got < bytes.size()) {
            n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        // The read error is tested first so that a file read only in part is not handed on as a
        // whole one.
        if (n < 0) error = std::strerror(errno);
        else if (got > kProfileSizeLimit) error = tooLarge();
        else text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

// A setting that is absent keeps its default from StationSettings. The first bad value ends the
// reading, so the caller does not get settings that are only partly applied.
std::optional<StationSettings> readStationSettings(const Profile& profile, std::string& error) {
    StationSettings s;
    if (const ProfileSetting* r = profile.find("Workstation", "RESIDENT")) {
        std::string v = normaliseName(r->value);
        // NONE needs no action because both flags start out false; the branch keeps it from being
        // reported as unknown.
        if (v == "NONE") {
        } else if (v == "SHELL") {
            s.shell = true;
        } else if (v == "VLM") {
            s.vlm = true;
        } else if (v == "BOTH" || v == "SHELL, VLM" || v == "VLM, SHELL") {
            s.shell = s.vlm = true;
        } else {
            error = lineError(r->line, "RESIDENT is NONE, SHELL, VLM or BOTH");
            return std::nullopt;
        }
    }
    if (const ProfileSetting* p = profile.find("Workstation", "VLM PROBE")) {
        std::string v = normaliseName(p->value);
        if (v == "ANSWERS" || v == "ON") s.vlmProbeAnswers = true;
        else if (v == "SILENT" || v == "OFF") s.vlmProbeAnswers = false;
        else {
            error = lineError(p->line, "VLM PROBE is ANSWERS or SILENT");
            return std::nullopt;
        }
    }
    if (const ProfileSetting* v = profile.find("DOS", "VERSION")) {
        std::string_view text = trim(v->value);
        auto dot = text.find('.');
        unsigned long major = 0, minor = 0;
        // The text is split at the first dot: "6.22" gives 6 and 22, while "6" and "6.2.2" are
        // refused. The upper limits make both numbers fit the one-byte fields.
        if (dot == std::string_view::npos || !parseNumber(text.substr(0, dot), major) ||
            !parseNumber(text.substr(dot + 1), minor) || major > 255 || minor > 99) {
            error = lineError(v->line, "VERSION is major.minor, such as 6.22");
            return std::nullopt;
        }
        s.dosMajor = static_cast<uint8_t>(major);
        s.dosMinor = static_cast<uint8_t>(minor);
    }
    if (const ProfileSetting* c = profile.find("DOS", "COUNTRY")) {
        unsigned long country = 0;
        // The limit keeps the cast to 16 bits from losing anything, as it does for the code page
        // below.
        if (!parseNumber(c->value, country) || country > 0xFFFF) {
            error = lineError(c->line, "COUNTRY is a number from 0 to 65535");
            return std::nullopt;
        }
        s.country = static_cast<uint16_t>(country);
    }
    if (const ProfileSetting* c = profile.find("DOS", "CODE PAGE")) {
        unsigned long codePage = 0;
        if (!parseNumber(c->value, codePage) || codePage > 0xFFFF) {
            error = lineError(c->line, "CODE PAGE is a number from 0 to 65535");
            return std::nullopt;
        }
        s.codePage = static_cast<uint16_t>(codePage);
    }
    // Returns true for an absent key too, leaving out at 0, which stands for the requester's own
    // default. Both ends of the range are allowed, so a timeout of 1 or 10000 passes, while an
    // explicit 0 is an error.
    auto ranged = [&](std::string_view key, const unsigned long (&range)[2], int& out) {
        const ProfileSetting* p = profile.find("Requester", key);
        if (p == nullptr) return true;
        unsigned long v = 0;
        if (parseNumber(p->value, v) && v >= range[0] && v <= range[1]) {
            out = static_cast<int>(v);
            return true;
        }
        error = lineError(p->line, std::string(key) + " is a number from " + std::to_string(range[0]) + " to " +
                                       std::to_string(range[1]));
        return false;
    };
    // The second check is skipped once the first has failed, so error names the setting that
    // failed first.
    if (!ranged("RETRANSMIT TIMEOUT", kRetransmitTimeoutRangeMs, s.retransmitTimeoutMs) ||
        !ranged("TRANSMISSIONS", kTransmissionsRange, s.transmissions))
        return std::nullopt;
    return s;
}

}  // namespace platform
