// SIGINT and SIGTERM as a request to stop: the frame loop ends after the frame under way,
// the outputs are written, and the process exits with 128 + the signal's number. A second
// signal of the same kind ends the process at once (the default action comes back after
// the first), for a run that does not reach its frame's end. A write waiting for a stream's
// reader (a FIFO nobody reads) gives up a second after the first.
#pragma once

namespace tp::app {

class StopSignals {
public:
    StopSignals();   // installs the handlers
    ~StopSignals();  // puts the earlier handlers back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that asked to stop, or 0.
    int received() const;
};

const char* SignalName(int signal);

}  // namespace tp::app
