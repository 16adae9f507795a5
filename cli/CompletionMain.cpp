// hdmi-matrix-completion: prints the bash completion of hdmi-matrix made from its command table.
// packaging/completions/hdmi-matrix is its output; a test keeps the two equal.

#include <iostream>

#include "cli/CliCommands.h"

int main() {
    std::cout << hmc::cli::BashCompletion();
    return 0;
}
