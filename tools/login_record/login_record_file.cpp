/*
 * Builds a login record in memory and swaps it into a station's state file. The steps hand over by
 * type: utf16FromUtf8 yields the name, freshParts the times and random bytes, buildLoginRecord
 * joins them, and storeLoginRecord writes the result. Failure travels in the return value:
 * nothing, an all-zero Parts, an empty vector, or false with a reason. An empty vector means
 * removal to storeLoginRecord, so a caller has to tell a refused name from a wish to remove.
 */
#include "tools/login_record/login_record_file.h"

#include <sys/random.h>

#include <ctime>

#include "platform/requester/station_state.h"
#include "platform/requester/task_data_store.h"

namespace loginrecord {
namespace {

namespace rq = platform::requester;

void put16(std::vector<uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// getrandom may deliver fewer bytes than asked, so the loop continues from where it stopped. Any
// result of zero or less, an interrupting signal included, counts as failure.
bool randomBytes(std::span<uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        // The lead byte fixes the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
        // such as 0x80 matches no pattern, gives 0 and is refused.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || text.size() - i < n) return std::nullopt;
        // The mask keeps the payload bits. For 0xC3 0xA9, n is 2, the mask is 0x1F, and 3 << 6 |
        // 0x29 gives U+00E9.
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            auto cont = static_cast<uint8_t>(text[i + k]);
            if ((cont >> 6) != 2) return std::nullopt;
            c = c << 6 | (cont & 0x3F);
        }
        constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms fall below the least value for their length: 0xC0 0x80 decodes to 0,
        // under 0x80. Zero is refused because it would end the name early in the record.
        if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) return std::nullopt;
        if (c >= 0x10000) {
            c -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 | c >> 10));
            out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

std::vector<uint8_t> buildLoginRecord(std::u16string_view name, const Parts& parts) {
    if (name.empty() || name.size() > kMaxNameCharacters) return {};
    // In bytes, with the terminator: 3 characters give 8. At the 256-character maximum the record
    // is 568 bytes, well inside both the 16-bit lengths and kRecordLimit.
    std::size_t nameLength = 2 * (name.size() + 1);
    std::vector<uint8_t> credential;
    credential.push_back(1);  // version 1.0
    credential.push_back(0);
    put16(credential, 0);
    credential.push_back(kCredentialKind);
    credential.push_back(0);
    put32(credential, parts.loginTime);
    put32(credential, parts.expiry);
    credential.insert(credential.end(), parts.random.begin(), parts.random.end());
    put16(credential, 0);  // no extra item
    put16(credential, nameLength);
    for (char16_t c : name) put16(credential, c);
    put16(credential, 0);

    std::size_t total = parts.firstPart.size() + credential.size() + parts.thirdPart.size();
    std::vector<uint8_t> record;
    record.reserve(kHeaderSize + total);
    put16(record, total);
    put16(record, parts.firstPart.size());
    put16(record, credential.size());
    put16(record, parts.thirdPart.size());
    record.insert(record.end(), parts.firstPart.begin(), parts.firstPart.end());
    record.insert(record.end(), credential.begin(), credential.end());
    record.insert(record.end(), parts.thirdPart.begin(), parts.thirdPart.end());
    // Only the working copy is wiped; the returned record still holds the same bytes.
    rq::wipeBytes(credential);
    return record;
}

Parts freshParts() {
    Parts p;
    p.loginTime = static_cast<uint32_t>(std::time(nullptr));
    p.expiry = p.loginTime + kValiditySeconds;
    // One failed draw zeroes everything, times included, so no partly random set gets out.
    if (!randomBytes(p.random) || !randomBytes(p.firstPart) || !randomBytes(p.thirdPart)) p = Parts{};
    return p;
}

bool storeLoginRecord(const std::filesystem::path& station, std::span<const uint8_t> record, std::string& error) {
    if (record.size() > kRecordLimit) {
        error = "record too long";
        return false;
    }
    auto file = rq::StationFile::open(station, error);
    if (!file) {
        if (error.empty()) error = "no station directory";
        return false;
    }
    std::optional<rq::StationImage> image;
    if (auto bytes = file->read()) {
        image = rq::decodeStationImage(*bytes);
        rq::wipeBytes(*bytes);
    }
    if (!image) image.emplace();  // none yet, or not ours: start afresh
    // Erasing comes first so that an empty record needs no further step. If the write then finds
    // no room, the function returns before file->write.
    image->tds.erase(rq::kLoginRecordTag);
    if (!record.empty() && !image->tds.write(rq::kLoginRecordTag, 0, record)) {
        error = "the task data store has no room";
        return false;
    }
    // The slots and the station port go back as they were read; only the one entry differs.
    std::vector<uint8_t> out = rq::encodeStationImage(image->slots, image->tds, image->stationPort);
    bool written = file->write(out);
    rq::wipeBytes(out);
    if (!written) error = "cannot write " + file->path().string();
    return written;
}

}  // namespace loginrecord
