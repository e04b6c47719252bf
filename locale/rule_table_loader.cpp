// Loading one rule-table file into a heap block and its checks; the registry (live_tables.cpp) hands
// out the handle.
#include <cstring>

#include "client/little_endian.h"
#include "ds_locale.h"
#include "dscodes.h"
#include "locale/locale_internal.h"
#include "locale/rule_index.h"
#include "locale/rule_lookup.h"
#include "locale/rule_table_format.h"
#include "runtime/far_heap.h"

namespace dslocale {
namespace {

constexpr uint16 kDosFileNotFound = 2;
constexpr uint16 kDosPathNotFound = 3;
constexpr uint16 kDosTooManyOpen = 4;
constexpr uint16 kDosAccessDenied = 5;
constexpr std::size_t kSignedLimit = 0x8000;

int16 openError(int16 dos) {
    switch (static_cast<uint16>(dos)) {
    case kDosFileNotFound:
    case kDosPathNotFound: return RULE_FILE_NOT_FOUND;
    case kDosTooManyOpen: return RULE_FILE_TOO_MANY_OPEN;
    case kDosAccessDenied: return RULE_FILE_ACCESS_DENIED;
    default: return RULE_FILE_OPEN_FAILED;
    }
}

using nwclient::get16;

// The count goes in as the size wanted and is compared afterwards, so a read that succeeds but
// comes up short, as in a truncated file, fails too.
bool readExactly(uint16 file, void* buffer, uint16 length) {
    uint16 count = length;
    return NWUniRead(file, buffer, &count) == 0 && count == length;
}

// The body's own checks. A body too short for its fixed fields or its offset list is corrupt too.
bool validateRuleTable(const uint8* body, std::size_t length) {
    // Has to come first: the reads below reach up to byte 10, the second byte of the count.
    if (length < kBodyOffsets) return false;
    // The body repeats the length the header gave; a body whose own figure differs is refused.
    if (get16(body + kBodyLength) != length) return false;
    uint8 kind = body[kBodyKind];
    if (kind < kLocalToUnicode || kind > kUnusedKind) return false;
    if (std::memcmp(body, kRuleMagic, sizeof kRuleMagic) != 0) return false;
    int16 count = static_cast<int16>(get16(body + kBodyCount));
    if (count <= 0) return true;
    if (length >= kSignedLimit) return false;  // 16-bit signed offsets cannot reach past 32 KiB
    // A count of 3 needs 11 + 2 * 3 = 17 bytes. Without this test the loop below could read
    // offsets past the end of the body.
    if (kBodyOffsets + 2u * static_cast<std::size_t>(count) > length) return false;
    for (int16 i = 0; i < count; ++i) {
        int16 offset = static_cast<int16>(get16(body + kBodyOffsets + 2 * i));
        // The cast keeps its value only because lengths of 0x8000 and more were refused above. An
        // offset equal to the length fails as well, since no byte lies there.
        if (offset >= static_cast<int16>(length)) return false;
    }
    return true;
}

// The caller keeps the file open and closes it. The handle is written only on success; on a
// failure after the allocation the block is freed here, so nothing is left for the caller to
// release.
int16 readRuleTable(uint16 file, void** handle) {
    uint8 header[kRuleHeaderSize];
    if (!readExactly(file, header, sizeof header)) return RULE_FILE_CORRUPT;
    if (std::memcmp(header, kRuleHeaderText, kRuleHeaderTextLength) != 0) return RULE_FILE_CORRUPT;
    uint16 length = get16(header + kRuleHeaderLengthOffset);
    // The block holds the body and, behind it, the lookup index built from it.
    const std::size_t room = indexRoom(length);
    // One allocation serves both parts, with the index starting at body + length, so a single
    // farfree releases them together.
    auto* body = static_cast<uint8*>(farmalloc(length + room));
    if (body == nullptr) return RULE_TABLE_NO_MEMORY;
    int16 rc = 0;
    void* registered = nullptr;
    // The order matters: a body is registered only after it has been read in full and validated,
    // and the index is built last, once no later step can fail the load.
    if (!readExactly(file, body, length) || !validateRuleTable(body, length)) rc = RULE_FILE_CORRUPT;
    else if ((registered = registerTable(body, length, room)) == nullptr) rc = RULE_TABLE_NO_MEMORY;
    else buildIndexes(Body{body, length}, body + length, room);
    if (rc != 0) {
        farfree(body);
        return rc;
    }
    *handle = registered;
    return 0;
}

}  // namespace

}  // namespace dslocale

extern "C" {

// The handle is cleared before anything can fail, so after an error the caller holds null. The
// file is closed whether or not the table was accepted.
int16 NWLOADRULETABLE(const char* path, void** handle) {
    *handle = nullptr;
    uint16 file = 0;
    int16 dos = NWUniOpenReadOnly(&file, path);
    if (dos != 0) return dslocale::openError(dos);
    int16 rc = dslocale::readRuleTable(file, handle);
    NWUniClose(file);
    return rc;
}

int16 NWUNLOADRULETABLE(void* handle) {
    const dslocale::LiveTable table = dslocale::liveTable(handle);
    if (table.body == nullptr) return RULE_TABLE_INVALID_HANDLE;
    if (std::memcmp(table.body, dslocale::kRuleMagic, sizeof dslocale::kRuleMagic) != 0)
        return RULE_TABLE_INVALID_HANDLE;
    // The table leaves the registry before its memory is freed, so the registry never leads to a
    // freed block. The magic is wiped while the block is still owned.
    uint8* body = dslocale::forgetTable(handle);
    std::memset(body, 0, sizeof dslocale::kRuleMagic);
    farfree(body);
    return 0;
}

}  // extern "C"
