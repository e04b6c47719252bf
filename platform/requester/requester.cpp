#include "platform/requester/requester.h"

namespace platform::requester {

std::unique_ptr<Requester> Requester::load(const StationSettings&, const Profile&, const std::filesystem::path&) {
    return nullptr;
}

}  // namespace platform::requester
