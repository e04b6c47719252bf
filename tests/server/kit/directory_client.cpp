#include "kit/directory_client.h"

#include <stdexcept>

namespace serverkit {
namespace {

std::uint32_t get32(std::span<const std::uint8_t> d, std::size_t at) {
    if (at + 4 > d.size()) throw std::out_of_range("reply too short");
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}

void append(Bytes& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
void data(Bytes& out, std::span<const std::uint8_t> b) {
    append(out, le32(static_cast<std::uint32_t>(b.size())));
    append(out, b);
}
std::size_t align4(std::size_t at) { return (at + 3) / 4 * 4; }

std::string ascii(std::span<const std::uint8_t> utf16) {
    std::string s;
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        if (utf16[i] != 0 || utf16[i + 1] != 0) s.push_back(static_cast<char>(utf16[i]));
    return s;
}

}  // namespace

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Bytes unicode(const std::string& text) {
    Bytes b;
    for (char c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

Endpoint endpointOf(std::span<const std::uint8_t> a) {
    return {std::to_string(a[4]) + "." + std::to_string(a[5]) + "." + std::to_string(a[6]) + "." + std::to_string(a[7]),
            static_cast<std::uint16_t>(a[8] << 8 | a[9])};
}

DirectoryClient::DirectoryClient(Endpoint first) : first_(std::move(first)) {}

NcpClient& DirectoryClient::on(const Endpoint& server) {
    auto& c = connections_[{server.host, server.port}];
    if (!c) {
        c = std::make_unique<NcpClient>(server);
        if (!c->connect()) throw std::runtime_error("no service connection to " + server.host + ":" + std::to_string(server.port));
    }
    return *c;
}

Bytes DirectoryClient::resolveRequest(const std::string& name, std::uint32_t flags) {
    Bytes r = le32(0);
    append(r, le32(flags));
    append(r, le32(0));
    data(r, unicode(name));
    r.resize(align4(r.size()), 0);
    for (int i = 0; i < 2; ++i) {
        append(r, le32(1));
        append(r, le32(0));
    }
    return r;
}

Resolved DirectoryClient::resolveOn(NcpClient& c, const std::string& name, std::uint32_t flags) {
    auto reply = c.request(1, resolveRequest(name, flags));
    Resolved r;
    r.code = reply.code;
    r.data = reply.data;
    if (reply.code != 0 && reply.data.empty()) return r;
    const Bytes& d = reply.data;
    r.kind = get32(d, 0);
    if (r.kind == 1) {
        r.entryId = get32(d, 4);
    } else if (r.kind == 2) {
        r.entryId = get32(d, 4);
        if (get32(d, 16) == 0 && get32(d, 20) == 12 && d.size() >= 36) r.referral = endpointOf(std::span(d).subspan(24, 12));
    } else if (r.kind == 6) {
        std::uint32_t id = get32(d, 8);
        r.entryValid = id != 0xFFFFFFFF;
        r.entryId = id;
        std::uint32_t count = get32(d, 12);
        std::size_t at = 16;
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint32_t addresses = get32(d, at);
            at += 4;
            for (std::uint32_t i = 0; i < addresses; ++i) {
                at = align4(at);
                std::uint32_t type = get32(d, at), length = get32(d, at + 4);
                if (at + 8 + length > d.size()) throw std::out_of_range("address past the reply");
                if (type == 0 && length == 12) r.referrals.push_back(endpointOf(std::span(d).subspan(at + 8, 12)));
                at += 8 + length;
            }
        }
        if (!r.referrals.empty()) r.referral = r.referrals.front();
    } else if (r.kind == 0) {
        r.code = static_cast<std::int32_t>(get32(d, 4));
    }
    return r;
}

std::pair<NcpClient*, Resolved> DirectoryClient::resolve(const std::string& name, std::uint32_t flags) {
    NcpClient* c = &home();
    Resolved r = resolveOn(*c, name, flags);
    if (r.code != 0 || (r.kind != 2 && r.kind != 6)) return {c, r};
    if (!r.referral) return {c, r};
    c = &on(*r.referral);
    if (r.kind == 6 && !r.entryValid) {
        Resolved follow = resolveOn(*c, name, (flags & 0x40) | 0x01);
        return {c, follow};
    }
    return {c, r};
}

Login DirectoryClient::beginLogin(NcpClient& c, std::uint32_t entryId) {
    Bytes req = le32(0);
    append(req, le32(entryId));
    auto reply = c.request(57, req, 12);
    Login l;
    l.code = reply.code;
    if (reply.code == 0 && reply.data.size() >= 8) {
        l.hashId = get32(reply.data, 0);
        l.challenge.assign(reply.data.begin() + 4, reply.data.begin() + 8);
    }
    return l;
}

Bytes DirectoryClient::readRequest(std::uint32_t entryId, const std::string& attribute) {
    Bytes r = le32(0);
    append(r, le32(0xFFFFFFFF));
    append(r, le32(entryId));
    append(r, le32(1));
    r.push_back(0);
    r.resize(align4(r.size()), 0);
    append(r, le32(1));
    data(r, unicode(attribute));
    return r;
}

ServerKey DirectoryClient::serverKey(NcpClient& c) {
    ServerKey k;
    auto name = c.request(53, {});
    k.code = name.code;
    if (name.code != 0) return k;
    std::uint32_t length = get32(name.data, 0);
    k.name = ascii(std::span(name.data).subspan(4, length));
    auto [holder, resolved] = resolve(k.name, kFlagsServer);
    k.code = resolved.code;
    if (resolved.code != 0) return k;
    auto read = holder->request(3, readRequest(resolved.entryId), 1124);
    k.code = read.code;
    if (read.code != 0) return k;
    const Bytes& d = read.data;
    // iteration handle, info type, count, syntax, name, align, value count, value
    std::size_t at = 16;
    std::uint32_t nameLength = get32(d, at);
    at = align4(at + 4 + nameLength);
    if (get32(d, 0) != 0xFFFFFFFF || get32(d, 4) != 1 || get32(d, 8) != 1 || get32(d, 12) != 9 || get32(d, at) != 1)
        throw std::runtime_error("read reply not one Public Key value of syntax 9");
    std::uint32_t v = get32(d, at + 4);
    if (at + 8 + v > d.size()) throw std::out_of_range("value past the reply");
    k.certificate.assign(d.begin() + static_cast<std::ptrdiff_t>(at + 8), d.begin() + static_cast<std::ptrdiff_t>(at + 8 + v));
    k.key = certificateKey(k.certificate);
    return k;
}

Bytes DirectoryClient::verifyRequest(std::uint32_t entryId, const PublicKey& key, std::span<const std::uint8_t> hash,
                                     std::span<const std::uint8_t> challenge) {
    Bytes encrypted = secretKeyEncrypt(hash, challenge);
    Bytes r = le32(1);
    append(r, le32(entryId));
    data(r, seal(key, encrypted));
    return r;
}

Bytes DirectoryClient::finishRequest(std::uint32_t entryId, const PublicKey& key, std::span<const std::uint8_t> hash,
                                     std::span<const std::uint8_t> challenge, Bytes& nonce, Bytes& pad,
                                     Bytes& encryptedChallenge) {
    nonce = randomBytes(4);
    pad = randomBytes(1024);
    encryptedChallenge = secretKeyEncrypt(hash, challenge);
    Bytes proof = nonce;
    data(proof, pad);
    data(proof, encryptedChallenge);
    Bytes r = le32(2);
    append(r, le32(1));
    append(r, le32(entryId));
    data(r, seal(key, proof));
    return r;
}

Finished DirectoryClient::readFinish(const DirectoryReply& reply, std::span<const std::uint8_t> hash, const Bytes& nonce,
                                     const Bytes& pad, const Bytes& encryptedChallenge) {
    Finished f;
    f.code = reply.code;
    if (reply.code != 0) return f;
    std::uint32_t r = get32(reply.data, 8);
    if (12 + r > reply.data.size()) return f;
    auto blob = std::span(reply.data).subspan(12, r);
    if (blobSize(blob) == 0) return f;
    auto content = secretKeyDecrypt(encryptedChallenge, blob);
    if (!content || content->size() < 8 || !std::equal(nonce.begin(), nonce.end(), content->begin())) return f;
    std::uint32_t k = get32(*content, 4);
    if (k > 1024 || 8 + k > content->size()) return f;
    Bytes key(content->begin() + 8, content->begin() + 8 + k);
    for (std::size_t i = 0; i < k; ++i) key[i] ^= pad[i];
    if (blobSize(key) == 0) return f;
    auto plain = secretKeyDecrypt(hash, key);
    if (!plain || blobSize(*plain) == 0) return f;
    f.privateKey = *plain;
    f.checksOut = true;
    return f;
}

Bytes DirectoryClient::changeRequest(std::uint32_t entryId, const PublicKey& key, std::span<const std::uint8_t> challenge,
                                     std::span<const std::uint8_t> oldHash, std::uint32_t newLength,
                                     std::span<const std::uint8_t> newHash, std::span<const std::uint8_t> reencryptedKey) {
    Bytes payload(challenge.begin(), challenge.end());
    data(payload, oldHash);
    append(payload, le32(newLength));
    data(payload, newHash);
    data(payload, reencryptedKey);
    Bytes r = le32(0);
    append(r, le32(entryId));
    data(r, seal(key, payload));
    return r;
}

std::int32_t DirectoryClient::prepare(const std::string& name, Prepared& p) {
    auto [c, user] = resolve(name);
    if (user.code != 0) return user.code;
    p.c = c;
    p.entryId = user.entryId;
    p.login = beginLogin(*c, user.entryId);
    if (p.login.code != 0) return p.login.code;
    ServerKey key = serverKey(*c);
    if (key.code != 0 || !key.key) return key.code != 0 ? key.code : -319;
    p.key = *key.key;
    return 0;
}

std::int32_t DirectoryClient::verifyPassword(const std::string& name, const std::string& password) {
    Prepared p;
    if (std::int32_t e = prepare(name, p)) return e;
    Bytes hash = passwordHash(p.login.hashId, password);
    return p.c->request(56, verifyRequest(p.entryId, p.key, hash, p.login.challenge)).code;
}

std::int32_t DirectoryClient::changePassword(const std::string& name, const std::string& oldPassword,
                                             const std::string& newPassword) {
    Prepared p;
    if (std::int32_t e = prepare(name, p)) return e;
    NcpClient* c = p.c;
    const Login& login = p.login;
    const std::uint32_t entryId = p.entryId;
    Bytes oldHash = passwordHash(login.hashId, oldPassword), newHash = passwordHash(login.hashId, newPassword);
    Bytes nonce, pad, encrypted;
    auto reply = c->request(58, finishRequest(entryId, p.key, oldHash, login.challenge, nonce, pad, encrypted));
    Finished f = readFinish(reply, oldHash, nonce, pad, encrypted);
    if (f.code != 0) return f.code;
    if (!f.checksOut) return -669;
    Bytes reencrypted = secretKeyEncrypt(newHash, f.privateKey);
    return c->request(55, changeRequest(entryId, p.key, login.challenge, oldHash,
                                        static_cast<std::uint32_t>(newPassword.size()), newHash, reencrypted),
                      0)
        .code;
}

UserSession::UserSession(const Endpoint& server, const std::string& name) : client(server) {
    auto [holder, user] = client.resolve(name);
    c = holder;
    entry = user.entryId;
    key = *client.serverKey(*c).key;
    begin();
}

void UserSession::begin() { login = client.beginLogin(*c, entry); }

Bytes UserSession::privateKey(std::span<const std::uint8_t> hash) {
    Bytes nonce, pad, encrypted;
    auto reply = c->request(58, client.finishRequest(entry, key, hash, login.challenge, nonce, pad, encrypted));
    return client.readFinish(reply, hash, nonce, pad, encrypted).privateKey;
}

}  // namespace serverkit
