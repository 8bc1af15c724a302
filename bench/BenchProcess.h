// Runs a program as a child process and measures the whole process: wall time and peak
// resident memory. Our side of a comparison runs the same way (the benchmark starts itself
// with a job argument), so both sides pay for starting, opening, reading and writing alike.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct ProcessRun {
  bool ok = false;       // exited with status 0
  double seconds = 0;    // wall time
  double cpu = 0;        // processor time, user and system: what a busy machine disturbs least
  long peak_kb = 0;      // peak resident memory
};

// Runs argv[0] (looked up in PATH) with its standard output going to `stdout_path` (empty:
// discarded) and its error output discarded.
inline ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& stdout_path = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int out = stdout_path.empty() ? ::open("/dev/null", O_WRONLY)
                                        : ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  ProcessRun run;
  if (child < 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_kb = usage.ru_maxrss;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return run;
}

// This program's own path, for starting itself on a job.
inline std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The runs of one side of a comparison. Sides are run in turns (one run of each side per
// round), so that a change in the machine's load falls on all of them alike; a side is
// reported by its medians of processor and wall time and its highest peak memory. One failed
// run fails the side.
struct SideRuns {
  std::vector<ProcessRun> runs;
  int failures = 0;
  void Add(const ProcessRun& r) {
    if (!r.ok) ++failures;
    else runs.push_back(r);
  }
  bool ok() const { return failures == 0 && !runs.empty(); }
  ProcessRun Median() const {
    ProcessRun m;
    if (runs.empty()) return m;
    std::vector<double> cpu, wall;
    for (const ProcessRun& r : runs) {
      cpu.push_back(r.cpu);
      wall.push_back(r.seconds);
      m.peak_kb = std::max(m.peak_kb, r.peak_kb);
    }
    m.ok = ok();
    m.cpu = MedianOf(cpu);
    m.seconds = MedianOf(wall);
    return m;
  }
  static double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

// The rounds of a paired comparison, and the rounds taken by default.
constexpr int kPairedRounds = 3;

// One line for a side: its median times and peak memory.
inline void PrintSide(const char* who, const ProcessRun& run, const char* extra = "") {
  std::printf("  %-26s %8.3f s CPU %8.3f s wall %8ld KB peak%s\n", who, run.cpu, run.seconds, run.peak_kb, extra);
}

// Says on the error output that a side failed; true when it ran well.
inline bool Ran(bool ok, const char* who) {
  if (!ok) std::fprintf(stderr, "%s failed\n", who);
  return ok;
}
