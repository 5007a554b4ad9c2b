// QorVeltrix: the operator's program of the spectrometer microscope.
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "qor/ui/app.h"
#include "veltrix_app.h"

namespace {
int g_signalPipe[2] = {-1, -1};
void onTerminate(int) {
    const char c = 't';
    [[maybe_unused]] const auto n = write(g_signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    qor::ui::UiApp app(argc, argv, "QorVeltrix");
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    qor::app::VeltrixApp veltrix(app, args);
    // A termination request (log-out, service stop, the terminal gone) closes the main window as
    // the user would, so the settings are written.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        app.watchFd(g_signalPipe[0], [&veltrix] {
            char c;
            [[maybe_unused]] const auto n = read(g_signalPipe[0], &c, 1);
            veltrix.CloseMainWindow();
        });
        struct sigaction sa {};
        sa.sa_handler = onTerminate;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
    return veltrix.Run();
}
