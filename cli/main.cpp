// hdmi-matrix: the command-line tool for the 4x2 HDMI matrix switch.

#include "cli/CliApp.h"

int main(int argc, char** argv) {
    hmc::cli::CliApp app;
    return app.Run(argc, argv);
}
