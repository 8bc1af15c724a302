// Ends a child process of a crash test at a chosen moment. A child that already finished is
// not waited for until the moment passes: on a slow build (sanitizers, a loaded machine) the
// late kill times of a sweep would otherwise only add sleep.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

// Kills `child` with SIGKILL after `delay` unless it ended first, and reaps it; returns its
// wait status. With `kill_it` false the child is left to finish however long it takes.
inline int KillAfter(pid_t child, std::chrono::microseconds delay, bool kill_it = true) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    const auto left = deadline - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(1)));
  }
  if (kill_it) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}
