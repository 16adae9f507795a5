#pragma once
// Runs hdmi-matrix in the test's own process with its arguments and captures what it prints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliApp.h"

namespace hmc::cli {

struct SRun {
    int status;
    std::string out, err;
};

inline SRun RunApp(std::vector<std::string> args) {
    args.insert(args.begin(), "hdmi-matrix");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CliApp app;
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    return {status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

}  // namespace hmc::cli
