/*
 * Surrounds each locale test with a clean station, clean locale state and files that vanish
 * afterwards. SetUp resets the state and remembers the working directory; a test then starts DOS
 * from a small profile text and may create and enter scratch directories. TearDown undoes this in
 * an order that leaves the scratch tree before deleting it.
 */
#include "locale/locale_fixture.h"

#include <unistd.h>

#include <fstream>

#include "client/requester/far_memory.h"
#include "locale/locale_internal.h"
#include "platform/dos/process.h"
#include "platform/machine.h"

namespace dstest {

void LocaleTest::SetUp() {
    nwreq::librarySegment();  // mapped once per process on first use: not the test's to give back
    MachineTest::SetUp();
    dslocale::testing::resetLocaleState();
    savedDirectory_ = std::filesystem::current_path();
}

void LocaleTest::TearDown() {
    dslocale::testing::resetLocaleState();
    std::filesystem::current_path(savedDirectory_);
    if (!root_.empty()) std::filesystem::remove_all(root_);
    MachineTest::TearDown();
}

void LocaleTest::startDos(int country, int codePage, const char* version) {
    std::string profile = "DOS\n  COUNTRY = " + std::to_string(country) + "\n  CODE PAGE = " + std::to_string(codePage) +
                          "\n  VERSION = " + version + "\n";
    startStation(profile);
}

std::filesystem::path LocaleTest::scratch(const std::string& name) {
    if (root_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "locale_test_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string. The root
        // is made on the first call and shared by later ones in the same test.
        root_ = mkdtemp(pattern.data());
    }
    std::filesystem::path dir = root_ / name;
    std::filesystem::create_directories(dir);
    return dir;
}

void LocaleTest::enter(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ruleFile(uint8_t kind, uint16_t defaultCharacter, const std::vector<rule_tables::Bytes>& subs) {
    auto body = rule_tables::assembleBody(kind, defaultCharacter, subs);
    // When the sub-tables cannot be assembled the result is an empty file image.
    return body ? rule_tables::ruleFile(*body) : std::vector<uint8_t>{};
}

std::filesystem::path nlsDirectory() { return DSPASS_NLS_DIR; }

}  // namespace dstest
