// hdmi-matrix-sim: the switch simulator on a pseudo-terminal, TCP and UDP.

#include <cstdio>
#include <string>

#include "sim/SimOptions.h"
#include "sim/SimServer.h"

int main(int argc, char** argv) {
    using namespace hmc::sim;
    // Messages use the bare program name, so "/usr/local/bin/hdmi-matrix-sim" becomes
    // "hdmi-matrix-sim".
    std::string program = argc > 0 ? argv[0] : "hdmi-matrix-sim";
    if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);

    std::string error;
    auto options = SimOptionsParser::Parse(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        // Exit status 2 is a usage error, 1 is a failed Start and 0 follows help.
        return 2;
    }
    if (options->help) {
        std::fputs(SimOptionsParser::Usage(program).c_str(), stdout);
        return 0;
    }
    SimServer server(*options);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    server.InstallSignalHandlers();
    // The ready line is flushed so that a parent reading stdout through a pipe sees it before Run
    // blocks.
    std::printf("%s\n", server.ReadyLine().c_str());
    std::fflush(stdout);
    return server.Run();
}
