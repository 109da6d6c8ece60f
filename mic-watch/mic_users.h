// Which processes run audio input right now, leaving out the product's own process tree.
//
// Runs on the monitor's main queue only, one call at a time; keeps no state between calls.
#pragma once

#include "mic_app.h"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace tovrin::micwatch {

// The root of the product's process tree: the monitor's parent at start. Set once by main,
// before the first query, and only read afterwards.
extern pid_t processTreeRoot;

// How many parent lookups one isInProcessTree() walk may make.
inline constexpr int processTreeWalkLookups = 64;

// The parent of `pid` from the kernel's process table, or none when the kernel cannot tell
// (no such process).
std::optional<pid_t> parentOf(pid_t pid);

// True when `pid` is processTreeRoot or descends from it within the walk's budget.
bool isInProcessTree(pid_t pid);

// The processes running audio input, without the product's own, ascending by pid (a stable
// sort: entries with equal pids keep Core Audio's order).
std::vector<MicApp> appsUsingMic();

}  // namespace tovrin::micwatch
