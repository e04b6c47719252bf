/*
 * Starts two servers for each test and looks into them through a client of FS1: one call checks a
 * password, another goes through a login to fetch the private key. The audit comes instead from
 * running a tool on the stores' folder.
 */
#include "e2e/network_fixture.h"

#include <cstdio>

namespace e2e {

using serverkit::Bytes;

void NetworkTest::SetUp() {
    network_ = std::make_unique<serverkit::ServerNetwork>(serverkit::testTree());
    fs1_ = network_->start("FS1");
    fs2_ = network_->start("FS2");
}

std::string NetworkTest::audit() const {
    std::string out;
    network_->run({"user", network_->dir() + "/stores", "audit"}, "", out);
    return out;
}

std::int32_t NetworkTest::verify(const std::string& user, const std::string& password) const {
    serverkit::DirectoryClient client(fs1_);
    return client.verifyPassword(user, password);
}

Bytes NetworkTest::privateKeyUnder(const std::string& user, const std::string& password) const {
    serverkit::DirectoryClient client(fs1_);
    auto [c, entry] = client.resolve(user);
    if (entry.code != 0) return {};
    serverkit::ServerKey key = client.serverKey(*c);
    if (!key.key) return {};
    serverkit::Login login = client.beginLogin(*c, entry.entryId);
    if (login.code != 0) return {};
    Bytes hash = serverkit::passwordHash(login.hashId, password), nonce, pad, encrypted;
    // finishRequest fills nonce, pad and encrypted, and readFinish needs the same three to check
    // the reply, so both calls must belong to one login.
    auto reply = c->request(58, client.finishRequest(entry.entryId, *key.key, hash, login.challenge, nonce, pad, encrypted));
    serverkit::Finished f = client.readFinish(reply, hash, nonce, pad, encrypted);
    return f.code == 0 && f.checksOut ? f.privateKey : Bytes{};
}

std::string hex4(int code) {
    char text[8];
    // The mask keeps the low 16 bits, so a negative code still fits four digits: -601 gives FDA7.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code) & 0xFFFFu);
    return text;
}

}  // namespace e2e
