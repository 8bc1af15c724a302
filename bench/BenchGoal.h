// How every benchmark states its goal: one line with the measured value, the target and
// whether it was met. A miss is remembered, and the benchmark ends with `GoalStatus`, so that
// a missed target ends the run with status 3 (a wrong output keeps its own status, which
// comes first).
#pragma once

#include <cstdio>

// Whether any goal of this run was missed.
inline bool& GoalMissed() {
  static bool missed = false;
  return missed;
}

// `what` measured `value`, which must be at most `limit`. An unmeasured value (not above
// zero: a side did not run) misses.
inline bool CheckAtMost(const char* what, double value, double limit) {
  const bool met = value > 0 && value <= limit;
  if (!met) GoalMissed() = true;
  std::printf("  %-44s %8.3f   target at most %.3f: %s\n", what, value, limit, met ? "met" : "NOT met");
  return met;
}

// Our processor time against a peer's doing the same job: ours / theirs, at most `limit`.
inline bool CheckRatio(const char* peer, double ours, double theirs, double limit) {
  char what[160];
  std::snprintf(what, sizeof what, "CPU ours / %s", peer);
  return CheckAtMost(what, theirs > 0 ? ours / theirs : 0, limit);
}

// The status to end with: a failed check's own status, else 3 when a goal was missed.
inline int GoalStatus(int status) { return status != 0 ? status : GoalMissed() ? 3 : 0; }
