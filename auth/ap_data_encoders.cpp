// Toolbox blobs inside directory messages, the sealed requests built from them, and the bounds within
// which a reply is read.
#include "auth/login_exchange.h"
#include "auth/toolkit/wipe.h"
#include "dscodes.h"
#include "ds_requests.h"

namespace nwauth {

void ApBlock::reset() {
    if (wipe_ != 0)
        APfreeSecret(block_, wipe_);
    else
        APfree(block_);
    block_ = nullptr;
    wipe_ = 0;
}

uint8* ApBlock::releaseKeeping(uint16 keep) {
    if (block_ != nullptr && wipe_ > keep) toolkit::secureWipe(block_ + keep, wipe_ - keep);
    uint8* block = block_;
    block_ = nullptr;
    wipe_ = 0;
    return block;
}

uint8* replyEnd(uint8* data, uint16 capacity, uint16 messageLength) {
    constexpr uint16 kCompletionSize = 4;
    const uint16 arrived = messageLength > kCompletionSize ? static_cast<uint16>(messageLength - kCompletionSize) : 0;
    return data + (arrived < capacity ? arrived : capacity);
}

int16 writeSealedRequest(uint8* buffer, uint16 size, std::initializer_list<uint32> fields, const uint8* envelope,
                         uint16& length) {
    uint8* cursor = buffer;
    uint8* limit = buffer + size;
    for (uint32 field : fields)
        if (int16 rc = WPutInt32(&cursor, limit, field); rc != NW_SUCCESS) return rc;
    if (int16 rc = WPUTAPDATA(&cursor, limit, envelope); rc != NW_SUCCESS) return rc;
    length = static_cast<uint16>(cursor - buffer);
    return NW_SUCCESS;
}

}  // namespace nwauth

extern "C" int16 WPUTAPDATA(uint8** cursor, uint8* limit, const uint8* blob) {
    return WPutData(cursor, limit, APDataSize(blob), blob);
}

extern "C" int16 WGETAPDATA(uint8** cursor, uint8* limit, uint8** blob) {
    uint32 length = 0;
    if (int16 rc = WGetData(cursor, limit, &length, blob); rc != NW_SUCCESS) return rc;
    // The data is in the message, so its length fits the 16 bits of a message length.
    return APValidateData(static_cast<uint16>(length > 0xFFFF ? 0xFFFF : length), *blob);
}
