// The scripted actions of `tovrin-sim ctl do ACTION [JSON]`, written once: each one's name, the
// JSON it takes and what it does. The services register a handler for each (as
// "action:NAME"); `ctl do` lists these when it gets a name it does not know, `tovrin-sim --help`
// and the reference print them, and a test checks that every action registered is listed here
// and every one listed is registered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ActionSpec {
    std::string_view name;
    std::string_view arguments;  // the JSON it takes; "{}" for none
    std::string_view meaning;
};

const std::vector<ActionSpec>& actionList();

// One line per action, "  NAME ARGUMENTS: MEANING", for usage texts and refusals.
std::string actionListText();

}  // namespace sim
