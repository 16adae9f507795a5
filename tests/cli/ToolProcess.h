#pragma once
// Runs the hdmi-matrix executable once with its output captured and a bounded wait.

#include <string>
#include <vector>

namespace hmc::cli::test {

struct SToolRun {
    int status = -1;  // exit status; -1 when it did not end in time or could not start
    std::string out;
    std::string err;
    double seconds = 0;
};

// env entries are "NAME=value" added to the environment; stdin is /dev/null.
SToolRun RunTool(const std::string& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, int timeoutMs);

}  // namespace hmc::cli::test
