// The server's public key: its own name (verb 53), resolved to its entry, whose "Public Key" attribute
// (verb 3) holds the certificate with the key in it.
#include <cstring>

#include "auth/login_exchange.h"
#include "directory/far_block.h"
#include "dscodes.h"
#include "ds_requests.h"
#include "ds_unicode.h"

namespace {

constexpr uint16 kNameReplyCapacity = 4096;
constexpr uint16 kReadBufferSize = 1124;

constexpr uint32 kReadVersion = 0;
constexpr uint32 kFirstIteration = 0xFFFFFFFFu;
constexpr uint32 kNothingMoreToRead = 0xFFFFFFFFu;
constexpr uint32 kNamesAndValues = 1;
constexpr uint32 kOneAttribute = 1;
constexpr uint32 kOneValue = 1;
constexpr uint32 kPublicKeySyntax = 9;
constexpr unicode kPublicKeyName[] = {'P', 'u', 'b', 'l', 'i', 'c', ' ', 'K', 'e', 'y', 0};

int16 writeReadRequest(uint8* buffer, uint32 entryId, uint16& length) {
    uint8* cursor = buffer;
    uint8* limit = buffer + kReadBufferSize;
    int16 rc = WPutInt32(&cursor, limit, kReadVersion);
    if (rc == NW_SUCCESS) rc = WPutInt32(&cursor, limit, kFirstIteration);
    if (rc == NW_SUCCESS) rc = WPutInt32(&cursor, limit, entryId);
    if (rc == NW_SUCCESS) rc = WPutInt32(&cursor, limit, kNamesAndValues);
    if (rc == NW_SUCCESS) rc = WPutBoolean(&cursor, limit, 0);  // not all attributes
    if (rc == NW_SUCCESS) rc = WPutAlign32(&cursor, limit);
    if (rc == NW_SUCCESS) rc = WPutInt32(&cursor, limit, kOneAttribute);
    if (rc == NW_SUCCESS) rc = WPutString(&cursor, limit, kPublicKeyName);
    length = static_cast<uint16>(cursor - buffer);
    return rc;
}

// A uint32 field that must hold one value; a field that is not all there is the decoder's code.
int16 expect(uint8*& cursor, uint8* limit, uint32 required) {
    uint32 value = 0;
    if (int16 rc = WGetInt32(&cursor, limit, &value); rc != NW_SUCCESS) return rc;
    return value == required ? NW_SUCCESS : DSE_UNEXPECTED_FORM;
}

// The attribute name, compared where it lies: the reader has found its zero unit inside the reply,
// which bounds the comparison, and it sits after four uint32 fields, so it is aligned as the reply is.
int16 expectPublicKeyName(uint8*& cursor, uint8* limit) {
    uint8* start = cursor;
    unicode* name = nullptr;
    if (int16 rc = WGetString(&cursor, limit, &name); rc != NW_SUCCESS) return rc;
    if (static_cast<std::size_t>(cursor - start) == sizeof(uint32)) return DSE_UNEXPECTED_FORM;  // no name at all
    return UNIICMP(name, kPublicKeyName) == 0 ? NW_SUCCESS : DSE_UNEXPECTED_FORM;
}

// The reply of the read, every field against the one value it must have; the certificate stays in it.
int16 decodeReadReply(uint8* cursor, uint8* limit, uint8*& certificate, uint32& certificateLength) {
    int16 rc = expect(cursor, limit, kNothingMoreToRead);
    if (rc == NW_SUCCESS) rc = expect(cursor, limit, kNamesAndValues);
    if (rc == NW_SUCCESS) rc = expect(cursor, limit, kOneAttribute);
    if (rc == NW_SUCCESS) rc = expect(cursor, limit, kPublicKeySyntax);
    if (rc == NW_SUCCESS) rc = expectPublicKeyName(cursor, limit);
    if (rc == NW_SUCCESS) rc = WGetAlign32(&cursor, limit);
    if (rc == NW_SUCCESS) rc = expect(cursor, limit, kOneValue);
    if (rc == NW_SUCCESS) rc = WGetData(&cursor, limit, &certificateLength, &certificate);
    if (rc != NW_SUCCESS) return rc;
    return APValidateData(static_cast<uint16>(certificateLength), certificate) == NW_SUCCESS ? NW_SUCCESS
                                                                                            : DSE_UNEXPECTED_FORM;
}

}  // namespace

namespace nwauth {

int16 serverPublicKey(NWDSContextHandle context, uint16 conn, ApBlock& certificate, const uint8*& publicKey) {
    publicKey = nullptr;
    int16 rc = GETPUBLICKEYFROMCONNECTION(context, conn, certificate.receive(0));
    if (rc != NW_SUCCESS) return rc;
    return APGetPublicKeyFromCertificate(certificate.get(), &publicKey);
}

}  // namespace nwauth

extern "C" {

int16 READPUBLICKEY(uint16 connHandle, uint32 entryId, uint8** certificate) {
    if (certificate == nullptr) return DSE_NULL_POINTER;
    *certificate = nullptr;
    FarBlock block(kReadBufferSize);
    if (!block.ok()) return DSE_AUTH_NO_MEMORY;
    uint8* buffer = block.as<uint8>();
    uint16 requestLength = 0;
    if (int16 rc = writeReadRequest(buffer, entryId, requestLength); rc != NW_SUCCESS) return rc;

    uint16 length = 0;
    int16 rc = GLOBALREQUEST(connHandle, NDS_VERB_READ, requestLength, buffer, kReadBufferSize, &length,
                             buffer);
    if (rc != NW_SUCCESS) return rc;
    uint8* value = nullptr;
    uint32 valueLength = 0;
    rc = decodeReadReply(buffer, nwauth::replyEnd(buffer, kReadBufferSize, length), value, valueLength);
    if (rc != NW_SUCCESS) return rc;

    auto* copy = static_cast<uint8*>(APmalloc(static_cast<uint16>(valueLength)));
    if (copy == nullptr) return DSE_AUTH_NO_MEMORY;
    std::memcpy(copy, value, valueLength);
    *certificate = copy;
    return NW_SUCCESS;
}

int16 RESOLVEANDREADPUBLICKEY(NWDSContextHandle context, const unicode* serverName, uint8** certificate) {
    if (certificate == nullptr) return DSE_NULL_POINTER;
    *certificate = nullptr;
    uint32 entryId = 0;
    uint16 conn = NDS_NO_CONNECTION;
    int16 rc = GLOBALRESOLVENAME(context, DS_RESOLVE_FOR_SERVER_KEY, serverName, &entryId, nullptr, &conn);
    if (rc != NW_SUCCESS) return rc;
    return READPUBLICKEY(conn, entryId, certificate);
}

int16 GETPUBLICKEYFROMCONNECTION(NWDSContextHandle context, uint16 connHandle, uint8** certificate) {
    if (certificate == nullptr) return DSE_NULL_POINTER;
    *certificate = nullptr;
    unicode serverName[NDS_SERVER_NAME_ROOM / sizeof(unicode)];
    {
        FarBlock block(kNameReplyCapacity);
        if (!block.ok()) return DSE_NO_MEMORY;
        uint8* reply = block.as<uint8>();
        uint16 length = 0;
        int16 rc = GLOBALREQUEST(connHandle, NDS_VERB_GET_SERVER_NAME, 0, nullptr, kNameReplyCapacity, &length,
                                 reply);
        if (rc != NW_SUCCESS) return rc;
        uint8* cursor = reply;
        unicode* inReply = nullptr;
        if (WGetString(&cursor, nwauth::replyEnd(reply, kNameReplyCapacity, length), &inReply) != NW_SUCCESS)
            return DSE_UNEXPECTED_FORM;
        // An empty string is no name; one past the room is no name of a server either.
        const std::size_t size = static_cast<std::size_t>(cursor - reply) - sizeof(uint32);
        if (size == 0 || size > sizeof serverName) return DSE_UNEXPECTED_FORM;
        std::memcpy(serverName, reply + sizeof(uint32), size);
    }
    return RESOLVEANDREADPUBLICKEY(context, serverName, certificate);
}

}  // extern "C"
