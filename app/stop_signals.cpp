#include "app/stop_signals.h"

#include <csignal>

#include "platform/io/output_file.h"

namespace tp::app {

namespace {

volatile std::sig_atomic_t g_received = 0;
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

extern "C" void OnStopSignal(int signal) {
    g_received = signal;
    InterruptOutputWaits();  // a write stuck on a reader that does not read must not hold the run
}

}  // namespace

StopSignals::StopSignals() {
    g_received = 0;
    InterruptOutputWaits(false);
    for (int i = 0; i < 2; ++i) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // The loop polls the flag, so calls under way restart rather than fail with EINTR.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int StopSignals::received() const { return g_received; }

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

}  // namespace tp::app
