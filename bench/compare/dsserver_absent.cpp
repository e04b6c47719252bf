// The build without dsserver: the dspass side's own directory cannot be had, and says why.
#include "bench/compare/dsserver_side.h"

namespace compare {

struct TemporaryNetwork::Parts {};

std::unique_ptr<TemporaryNetwork> TemporaryNetwork::start(const std::filesystem::path&, unsigned, std::string& error) {
    error = "dsserver is not built: it needs OpenSSL 3, SQLite and nlohmann-json (scripts/setup installs them)";
    return nullptr;
}

TemporaryNetwork::~TemporaryNetwork() = default;
const std::filesystem::path& TemporaryNetwork::station() const {
    static const std::filesystem::path none;
    return none;
}
std::filesystem::path TemporaryNetwork::folder() const { return {}; }
pid_t TemporaryNetwork::serverPid() const { return -1; }
VerificationFigures TemporaryNetwork::verifyConcurrently(unsigned, unsigned, double, unsigned) { return {}; }

}  // namespace compare
