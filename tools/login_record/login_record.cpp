// login_record: leaves a login record in a station's task data store, as the login program of a
// workstation would, or removes it.
//   login_record <station-dir> "CN=Admin.O=Org"
//   login_record <station-dir> --clear
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/requester/task_data_store.h"
#include "tools/login_record/login_record_file.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: login_record <station-dir> <distinguished-name>\n"
                         "       login_record <station-dir> --clear\n");
    return 2;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "login_record: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    std::string error;
    if (std::strcmp(argv[2], "--clear") == 0)
        return loginrecord::storeLoginRecord(argv[1], {}, error) ? 0 : fail(error);

    auto name = loginrecord::utf16FromUtf8(argv[2]);
    if (!name) return fail("the name is not UTF-8 text");
    loginrecord::Parts parts = loginrecord::freshParts();
    if (parts.loginTime == 0) return fail("no random source");
    std::vector<uint8_t> record = loginrecord::buildLoginRecord(*name, parts);
    platform::requester::wipeBytes(parts.firstPart);
    platform::requester::wipeBytes(parts.thirdPart);
    if (record.empty()) return fail("the name must have 1 to 256 characters");
    bool stored = loginrecord::storeLoginRecord(argv[1], record, error);
    platform::requester::wipeBytes(record);
    return stored ? 0 : fail(error);
}
