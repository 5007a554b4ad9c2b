// qor_stage_sim: one stage controller simulator as a process of its own, for tests that drive a
// whole program (the X-server smoke test). Prints the serial device to open on its first line,
// then serves until its standard input closes (or SIGTERM/SIGINT), and finally prints every
// command it received, one per line (control bytes as \xNN).
//
//   qor_stage_sim mcl2|mcl3|tango|venus|pi-lettered|pi-numbered|pi-channels [baud]
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pi_sim.h"
#include "stage_sim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    using namespace qor::sim;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s mcl2|mcl3|tango|venus|pi-lettered|pi-numbered|pi-channels [baud]\n",
                     argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const int baud = argc > 2 ? std::atoi(argv[2]) : 0;
    std::unique_ptr<StageRig> stage;
    std::unique_ptr<PiRig> pi;
    if (kind == "mcl2" || kind == "mcl3" || kind == "tango" || kind == "venus") {
        const StageModel m = kind == "mcl2"    ? StageModel::kMcl2
                             : kind == "mcl3"  ? StageModel::kMcl3
                             : kind == "tango" ? StageModel::kTango
                                               : StageModel::kVenus;
        stage = std::make_unique<StageRig>(m);
        if (baud > 0) {
            PtyLineSettings s = StageController::DefaultSettings(m);
            s.baud = baud;
            stage->stage->ListenOnlyAt(stage->device.get(), s);
        }
    } else if (kind.rfind("pi-", 0) == 0) {
        const auto f = kind == "pi-numbered"   ? PiController::kNumbered
                       : kind == "pi-channels" ? PiController::kChannels
                                               : PiController::kLettered;
        pi = std::make_unique<PiRig>(f, baud > 0 ? baud : 9600);
    } else {
        std::fprintf(stderr, "unknown controller '%s'\n", kind.c_str());
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("%s\n", stage ? stage->device->Path().c_str() : pi->device->Path().c_str());
    std::fflush(stdout);
    while (!g_stop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char b[64];
            if (::read(STDIN_FILENO, b, sizeof b) <= 0) break;
        }
    }
    const std::vector<std::string> commands = stage ? stage->stage->Commands() : pi->pi->Lines();
    for (const auto& c : commands)
        std::printf("%s\n", Printable(c).c_str());
    std::fflush(stdout);
    return 0;
}
