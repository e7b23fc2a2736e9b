// Child processes for the whole-process benchmarks: one run to its end, with what it printed,
// its exit status, its wall time and its peak memory; and what this process is and may use.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/figures.h"

extern char** environ;

namespace tp::bench {

struct ChildRun {
    std::string out, err;
    int status = -1;       // exit status; -1 when it did not start or did not exit
    double wallMs = 0;     // from the spawn to its end
    double maxRssMiB = 0;  // its peak resident set
};

struct SpawnOptions {
    std::vector<std::string> env;  // "NAME=value" entries, replacing or adding to ours
    bool collectStderr = true;     // or sent to /dev/null; read after stdout ends, so a child
                                   // should print only a few lines there
};

// Runs `args` (args[0] a path) to its end, collecting its stdout (and stderr).
inline ChildRun Spawn(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
    ChildRun run;
    int outPipe[2], errPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0) return run;
    if (options.collectStderr && pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    if (options.collectStderr) {
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& mine) {
            return entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        });
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (options.collectStderr) close(errPipe[1]);
    if (err != 0) {
        close(outPipe[0]);
        if (options.collectStderr) close(errPipe[0]);
        run.err = "cannot start " + args[0] + ": " + std::strerror(err);
        return run;
    }
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) run.out.append(buf, size_t(n));
    close(outPipe[0]);
    if (options.collectStderr) {
        while ((n = read(errPipe[0], buf, sizeof buf)) > 0) run.err.append(buf, size_t(n));
        close(errPipe[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wallMs = Ms(std::chrono::steady_clock::now() - t0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

// This program's own path, to run it again as a child.
inline std::string SelfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The CPUs this process may run on (what `taskset` leaves it).
inline int UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace tp::bench
