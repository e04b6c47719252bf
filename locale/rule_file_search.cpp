// Where the rule-table files are found: the current directory, the program's directory, the NLS
// directories inside and beside it, then the directories of PATH; after those, where an installed tree
// keeps them: SHARE\DSPASS\NLS beside the program's directory, and the system's table directory.
#include <cstring>

#include "client/requester/far_memory.h"
#include "ds_locale.h"
#include "dscodes.h"
#include "locale/far_text.h"
#include "locale/locale_internal.h"

namespace dslocale {
namespace {

// Also the size callers must provide: GetLoadPath and GetUniFileFullPath write into their text and
// result arguments with this as the limit.
constexpr std::size_t kPathBuffer = 256;
constexpr std::size_t kDirectoryBuffer = 64;  // what DOS call 47h writes
constexpr uint16 kPspEnvironmentWord = 0x2C;
constexpr char kPathName[] = "PATH";
// Where the packages put the tables, /usr/share/dspass/NLS, in DOS form (C: is the host's root).
constexpr char kSystemTables[] = "C:\\USR\\SHARE\\DSPASS\\NLS";
// Begins with a backslash because tryDirectory appends it straight to the parent directory,
// without a separator.
constexpr char kInstalledTables[] = "\\SHARE\\DSPASS\\NLS";

// A path built into a fixed buffer; one that does not fit is not tried at all.
class PathText {
public:
    // The terminator is written at once, so room must be at least 1. The buffer belongs to the
    // caller and must outlive this object.
    PathText(char* buffer, std::size_t room) : buffer_(buffer), room_(room) { buffer_[0] = '\0'; }
    PathText& add(const char* text) {
        std::size_t n = std::strlen(text);
        // Using >= keeps a byte for the terminator: with room 256, 255 characters fit. The failure
        // sticks, so a short piece added after a rejected one cannot produce a path with its
        // middle missing.
        if (!fits_ || length_ + n >= room_) {
            fits_ = false;
            return *this;
        }
        std::memcpy(buffer_ + length_, text, n + 1);
        length_ += n;
        return *this;
    }
    PathText& add(char c) {
        char text[2] = {c, '\0'};
        return add(text);
    }
    std::size_t length() const { return length_; }
    bool fits() const { return fits_; }
    bool endsWith(char c) const { return length_ > 0 && buffer_[length_ - 1] == c; }

private:
    char* buffer_;
    std::size_t room_;
    std::size_t length_ = 0;
    bool fits_ = true;
};

// Existence is tested by opening the file, so one that cannot be opened for reading counts as
// absent and the search moves on. The handle is closed at once, since the caller needs just the
// path.
bool uniFileExists(const char* path) {
    uint16 handle = 0;
    if (NWUniOpenReadOnly(&handle, path) != 0) return false;
    NWUniClose(handle);
    return true;
}

// The text must be the buffer the path was built in; fits() is checked first because after a
// failed add it holds an incomplete path.
bool tryPath(const PathText& path, const char* text) { return path.fits() && uniFileExists(text); }

// DOS call 62h returns the segment of the program's PSP in BX, and the word at offset 2Ch there is
// the environment's segment, low byte first: bytes 34h, 12h give 1234h. Zero tells the callers
// there is no environment to read.
uint16 environmentSegment() {
    NWRegisterBlock regs{};
    regs.ax = 0x6200;
    dosCall(regs);
    uint8 word[2] = {};
    if (!nwreq::readFar(FarPtr{kPspEnvironmentWord, regs.bx}, word)) return 0;
    return static_cast<uint16>(word[0] | word[1] << 8);
}

bool tryCurrentDirectory(char* result, const char* fileName) {
    NWRegisterBlock regs{};
    regs.ax = 0x1900;
    dosCall(regs);
    uint8 drive = static_cast<uint8>(regs.ax & 0xFF);
    char directory[kDirectoryBuffer] = {};
    nwreq::FarBuffer far(directory, sizeof directory);
    if (!far.valid()) return false;
    regs = NWRegisterBlock{};
    regs.ax = 0x4700;
    // Call 19h counts drives from 0 for A, while call 47h takes 1 for A and 0 for the default
    // drive.
    regs.dx = static_cast<uint16>(drive + 1);
    regs.ds = far.segment();
    regs.si = far.far().offset;
    if (!dosCall(regs)) return false;
    directory[sizeof directory - 1] = '\0';
    PathText path(result, kPathBuffer);
    path.add(static_cast<char>('A' + drive)).add(":\\").add(directory);
    // Call 47h gives the directory without drive or leading backslash, and nothing for the root.
    // In the root the path is "C:\", three characters that already end in a separator; "C:\DATA"
    // still needs one.
    if (path.length() > 3) path.add('\\');
    path.add(fileName);
    return tryPath(path, result);
}

bool tryDirectory(char* result, const char* directory, const char* subdirectory, const char* fileName) {
    PathText path(result, kPathBuffer);
    // The directory must come without a trailing backslash. A root directory therefore arrives as
    // "C:", which becomes "C:\" before the file name.
    path.add(directory).add(subdirectory).add('\\').add(fileName);
    return tryPath(path, result);
}

// The value of an environment variable, cut to the buffer; false when the environment lacks it.
bool findEnvironmentVariable(const char* name, char* value, std::size_t room) {
    uint16 segment = environmentSegment();
    if (segment == 0) return false;
    FarText env(segment);
    std::size_t nameLength = std::strlen(name);
    uint32 at = 0;
    for (;;) {
        uint8 first = 0;
        // The environment is a run of NAME=value strings, each ended by a zero byte; an empty
        // string closes the block, so a zero here means the name was not found.
        if (!env.byteAt(at, first) || first == 0) return false;
        bool match = true;
        for (std::size_t i = 0; i < nameLength && match; ++i) {
            uint8 c = 0;
            if (!env.byteAt(at + static_cast<uint32>(i), c)) return false;
            auto upper = [](uint8 x) { return x >= 'a' && x <= 'z' ? static_cast<uint8>(x - 'a' + 'A') : x; };
            // A stored string shorter than the name mismatches at its zero byte, which ends the
            // loop before it can read into the next string.
            match = upper(c) == upper(static_cast<uint8>(name[i]));
        }
        uint8 equals = 0;
        // Requiring the equals sign right after the name keeps PATH from matching a longer name
        // such as PATHEXT.
        if (match && env.byteAt(at + static_cast<uint32>(nameLength), equals) && equals == '=') {
            uint32 start = at + static_cast<uint32>(nameLength) + 1;
            std::size_t i = 0;
            for (; i + 1 < room; ++i) {
                uint8 c = 0;
                if (!env.byteAt(start + static_cast<uint32>(i), c)) return false;
                if (c == 0) break;
                value[i] = static_cast<char>(c);
            }
            value[i] = '\0';
            // Cut short: the last directory is incomplete, so it is dropped.
            uint8 c = 0;
            // The loop stops at room - 1 characters, so the next byte tells a value that just fits
            // from one cut short. With room 256, a value of 255 characters is followed by zero and
            // is kept whole.
            if (i + 1 == room && env.byteAt(start + static_cast<uint32>(i), c) && c != 0) {
                char* semicolon = std::strrchr(value, ';');
                if (semicolon != nullptr) *semicolon = '\0';
                else value[0] = '\0';
            }
            return true;
        }
        if (!env.skipText(at, at)) return false;
    }
}

// Splits its own copy of PATH in place, turning each semicolon into a terminator, and tries the
// directories in their listed order. "C:\DOS;D:\" gives "C:\DOS\" and "D:\" before the file name,
// without doubling the backslash.
bool searchPathVariable(char* result, const char* fileName) {
    char list[kPathBuffer];
    if (!findEnvironmentVariable(kPathName, list, sizeof list)) return false;
    char* entry = list;
    while (entry != nullptr) {
        char* semicolon = std::strchr(entry, ';');
        if (semicolon != nullptr) *semicolon = '\0';
        if (*entry != '\0') {  // an empty entry names no directory
            PathText path(result, kPathBuffer);
            path.add(entry);
            if (!path.endsWith('\\')) path.add('\\');
            path.add(fileName);
            if (tryPath(path, result)) return true;
        }
        entry = semicolon != nullptr ? semicolon + 1 : nullptr;
    }
    return false;
}

}  // namespace
}  // namespace dslocale

extern "C" {

// Finds the program's directory from the full program path DOS stores behind the environment
// strings. The return value is 0 on every path; a failure shows as empty text.
int16 GetLoadPath(char* text) {
    text[0] = '\0';
    uint16 segment = dslocale::environmentSegment();
    if (segment == 0) return 0;
    dslocale::FarText env(segment);
    uint32 at = 0;
    for (;;) {
        uint8 c = 0;
        if (!env.byteAt(at, c)) return 0;
        if (c == 0) break;
        if (!env.skipText(at, at)) return 0;
    }
    // For an environment holding just "A=1", the closing empty string is at offset 4, the count
    // word at 5 and the path at 7.
    at += 1 + 2;  // the empty string, then the count word
    uint32 next = 0;
    if (!env.copyText(at, text, dslocale::kPathBuffer, next)) {
        text[0] = '\0';  // no path, or one longer than the buffer
        return 0;
    }
    // Cutting at the last backslash removes the file name and the separator: "C:\APP\X.EXE"
    // becomes "C:\APP", the form tryDirectory expects.
    char* backslash = std::strrchr(text, '\\');
    if (backslash != nullptr) *backslash = '\0';
    else text[0] = '\0';
    return 0;
}

// The first file that opens wins, so the order of these tries is the precedence between several
// copies. Each try builds its path in result, which therefore holds the winning path on return.
int16 GetUniFileFullPath(char* result, const char* loadDirectory, const char* fileName) {
    using namespace dslocale;
    if (tryCurrentDirectory(result, fileName)) return 0;
    if (tryDirectory(result, loadDirectory, "", fileName)) return 0;
    if (tryDirectory(result, loadDirectory, "\\NLS", fileName)) return 0;
    char parent[kPathBuffer];
    // strncpy writes no terminator when the source fills the space, hence the explicit one after
    // it.
    std::strncpy(parent, loadDirectory, sizeof parent - 1);
    parent[sizeof parent - 1] = '\0';
    // Goes up one level, "C:\APP\BIN" to "C:\APP". A directory without a backslash stays as it is.
    if (char* backslash = std::strrchr(parent, '\\'); backslash != nullptr) *backslash = '\0';
    if (tryDirectory(result, parent, "\\NLS", fileName)) return 0;
    if (searchPathVariable(result, fileName)) return 0;
    if (tryDirectory(result, parent, kInstalledTables, fileName)) return 0;
    if (tryDirectory(result, kSystemTables, "", fileName)) return 0;
    // Clears the last path tried, so a failed search does not leave a plausible name behind.
    result[0] = '\0';
    return RULE_FILE_NOT_FOUND;
}

}  // extern "C"
