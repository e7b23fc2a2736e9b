// The run's outputs: checked against the inputs before any is opened, reported as they are
// written, and finished at the end of the run with its summary.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "platform/io/regular_file.h"

namespace tp::app {

class AppHost;

struct Output {
    std::string what;  // "--log", "the panorama"
    std::string path;
};

// Refuses (InputError), before anything is opened for writing, an output that lands on one of
// the inputs (what, path) or on another output.
void CheckOutputs(const std::vector<Output>& outputs, const std::vector<std::pair<std::string, std::string>>& inputs);

// Removes the temporary files that a killed run left in the folders this run writes; `keep`
// are the inputs, never removed whatever their names.
void SweepTemporaryFiles(Session& s, const std::vector<FileIdentity>& keep);

// Takes the frame's writes from the storage; a file's run of frames that ended is logged
// ("wrote <path> (<n> frames in a row)") and handed to the host.
void ReportWrites(Session& s, AppHost& host);

// A log file that stops taking lines (a full disk, /dev/full) fails the run: said once, in the
// log while it runs, on stderr at the end.
void CheckLogFile(Session& s, bool atExit);

// The end of a run: the scene dump, the audio and adverts stopped, the last writes reported,
// the exit writers, the recording, the screenshot, failed writes and the summary line.
// Returns the exit code.
int EndRun(Session& s, AppHost& host);

}  // namespace tp::app
