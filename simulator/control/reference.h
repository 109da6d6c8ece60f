// The simulated Mac's reference for the people who script it: every key of the world (faults
// among them) and every action, as Markdown, made from the lists that the daemon itself checks
// against. `tovrin-sim reference` prints it; simulator/REFERENCE.md is its output, which a test
// keeps equal to it.
#pragma once

#include <string>

namespace sim {

std::string referenceMarkdown();

}  // namespace sim
