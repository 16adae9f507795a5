// What the tool's port argument may lead to: only a serial device is opened, everything else
// ends with status 3 and says why.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace hmc::cli::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary root holding an empty ports directory, a folder, a plain file
// and a FIFO. The whole root is removed afterwards.
class CliPort : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hmc-cliport-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "ports");
        fs::create_directories(root_ / "folder");
        std::ofstream(root_ / "plain.txt") << "hello";
        ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    SToolRun Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        // Without an explicit environment, HMC_PORT_DIR points at the ports directory, where the
        // COMn aliases created by the test are placed.
        if (env.empty()) env.push_back("HMC_PORT_DIR=" + (root_ / "ports").string());
        return RunTool(HMC_CLI_EXE, args, env, 10000);
    }
    fs::path root_;
};

TEST_F(CliPort, OnlyASerialDeviceIsOpened) {
    const std::vector<std::string> targets = {
        (root_ / "plain.txt").string(), (root_ / "fifo").string(), "/dev/null", "/dev/zero",
        (root_ / "folder").string(),
    };
    // Aliases are numbered from COM131 onward, one new name per target, so no alias is reused
    // between targets.
    int com = 130;
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        // Given as a path, and through an alias.
        const auto direct = Run({"--port", target, "status"});
        EXPECT_EQ(direct.status, 3);
        EXPECT_NE(direct.err.find("not a serial"), std::string::npos) << direct.err;
        fs::create_symlink(target, root_ / "ports" / ("COM" + std::to_string(++com)));
        const auto alias = Run({"--port", "COM" + std::to_string(com), "status"});
        EXPECT_EQ(alias.status, 3);
        EXPECT_NE(alias.err.find("not a serial"), std::string::npos) << alias.err;
    }
}

}  // namespace
}  // namespace hmc::cli::test
