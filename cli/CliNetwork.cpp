#include <iostream>

#include "cli/CliApp.h"

namespace hmc::cli {

int CliApp::Search() { return UsageError("search is not available yet"); }
int CliApp::NetConfig() { return UsageError("netconfig is not available yet"); }
int CliApp::Firmware() { return UsageError("firmware upgrade is not available yet"); }

}  // namespace hmc::cli
