// Runs the real command as a user would, with a workstation directory and typed keys on its input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Both output streams in full and the exit status, which is -1 when std::system reports anything
// but a normal exit.
struct CommandOutput {
    std::string out;
    std::string err;
    int status;
};

// Runs the binary through the shell with its standard streams bound to files in a scratch
// directory, reads the output back and removes the directory. The directory is named by process id
// alone, so two runs in one process must not overlap. An empty station unsets DSPASS_STATION,
// which keeps a value from the tester's own environment out. The station path is put between
// single quotes and so must not contain one.
CommandOutput runCommand(const std::string& station, const std::string& input) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("dspass-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the command starts.
    std::ofstream(dir / "in") << input;
    std::string env = station.empty() ? "env -u DSPASS_STATION " : "env DSPASS_STATION='" + station + "' ";
    std::string cmd = env + DSPASS_BINARY + " <" + (dir / "in").string() + " >" + (dir / "out").string() + " 2>" +
                      (dir / "err").string();
    int raw = std::system(cmd.c_str());
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    CommandOutput r{slurp(dir / "out"), slurp(dir / "err"), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
    fs::remove_all(dir);
    return r;
}

TEST(CommandRun, WithoutAWorkstationPrintsTheInitCodeAndFails) {
    CommandOutput r = runCommand("", "");
    EXPECT_EQ(r.out, "NWCallsInit() = 88FF\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// The temporary directory itself is the station, so this relies on no NET.CFG lying directly in
// it; stationWith puts its profiles in subdirectories.
TEST(CommandRun, AWorkstationDirectoryWithoutProfileLoadsNothing) {
    CommandOutput r = runCommand(std::filesystem::temp_directory_path().string(), "");
    EXPECT_EQ(r.out, "NWCallsInit() = 88FF\n");
    EXPECT_EQ(r.status, 1);
}

// Returns the path of a new station directory, which the caller has to remove. The name keeps the
// stations of one process apart, the process id those of parallel runs.
std::string stationWith(const std::string& name, const std::string& profile) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dspass-station-" + name + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "NET.CFG") << profile;
    return dir.string();
}

// Names no country or code page, so a run with it alone shows the defaults 001 and 0437. Other
// tests append a DOS section to it.
constexpr const char* kVlmStation = "Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"O=Org\"\n";

TEST(CommandRun, PrintsTheLocaleAndContextLinesThenAsksForThePassword) {
    std::string station = stationWith("ok", kVlmStation);
    CommandOutput r = runCommand(station, "");
    EXPECT_EQ(r.out,
              "NWCallsInit() = 0000\n\nNWLsetl.. OK\nCountry ID = 001, Code Page = 0437\n"
              "NWInitUnicodeTables() = 0000\nNWDSCreateContext() = 0000\n\nOriginal Password: "
              "\nInput ended before Enter; nothing was sent.\n");
    EXPECT_EQ(r.status, 1);
    std::filesystem::remove_all(station);
}

TEST(CommandRun, CodePageWithoutTablesPrintsTheTableCodeAndFails) {
    std::string station =
        stationWith("cp", std::string(kVlmStation) + "DOS\n  COUNTRY = 1\n  CODE PAGE = 1252\n");
    CommandOutput r = runCommand(station, "");
    // The locale line still appears because it is printed before the tables are loaded.
    EXPECT_NE(r.out.find("Code Page = 1252\nNWInitUnicodeTables() = FE15\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NWDSCreateContext"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    std::filesystem::remove_all(station);
}

// The code page is a signed 16-bit field: "%04d" puts the sign before the zeros.
TEST(CommandRun, NegativeCodePageIsPaddedAfterItsSign) {
    // 65534 read as signed 16 bits is 65534 - 65536 = -2, which a width of four prints as -002.
    std::string station =
        stationWith("neg", std::string(kVlmStation) + "DOS\n  COUNTRY = 1\n  CODE PAGE = 65534\n");
    CommandOutput r = runCommand(station, "");
    EXPECT_NE(r.out.find("Country ID = 001, Code Page = -002\n"), std::string::npos) << r.out;
    std::filesystem::remove_all(station);
}

}  // namespace
