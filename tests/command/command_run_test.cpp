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

struct CommandOutput {
    std::string out;
    std::string err;
    int status;
};

CommandOutput runCommand(const std::string& station, const std::string& input) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("dspass-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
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

TEST(CommandRun, AWorkstationDirectoryWithoutProfileLoadsNothing) {
    CommandOutput r = runCommand(std::filesystem::temp_directory_path().string(), "");
    EXPECT_EQ(r.out, "NWCallsInit() = 88FF\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
