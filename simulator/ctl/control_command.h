// `tovrin-sim ctl`: one command against a running daemon.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Runs the command in `words` (e.g. {"merge", "{...}"}) against the daemon at socketPath and
// returns the process exit status. Prints results on standard output, errors on standard error.
int runControlCommand(const std::string& socketPath, const std::vector<std::string>& words);

}  // namespace sim
